/*
 * Pairs nearby peaks into landmarks, takes them apart again and combines them into wider hashes.
 * hash() walks the frame-ordered peaks and packs each pair with pack(); unpack() reverses that
 * layout, and songPeaksOf() uses it to recover a song's peaks. triplets() relies on the same
 * layout, with the anchor's bin in the top 8 of 20 bits, so a change to pack() affects all of
 * them.
 */
#include "fingerprint/LandmarkHasher.h"

#include <algorithm>
#include <cstdlib>

namespace idserver {

uint32_t LandmarkHasher::pack(int anchorBin, int binDelta, int frameDelta)
{
    // 8 bits of anchor bin, 6 of bin difference (offset by 32), 6 of frame
    // difference: HASH_BITS in all.
    return (uint32_t(anchorBin & 0xFF) << 12) | (uint32_t((binDelta + 32) & 0x3F) << 6) | uint32_t(frameDelta & 0x3F);
}

void LandmarkHasher::unpack(const Landmark& landmark, Peak& anchor, Peak& target)
{
    // Hash 411338 at frame 50 gives anchor bin 100, and a target 10 frames later at bin 100 + 27 -
    // 32 = 95. Strength is not stored, so it comes back as 0.
    anchor = { int32_t(landmark.frame), int32_t((landmark.hash >> 12) & 0xFF), 0 };
    target
        = { anchor.frame + int32_t(landmark.hash & 0x3F), anchor.bin + int32_t((landmark.hash >> 6) & 0x3F) - 32, 0 };
}

std::vector<Landmark> LandmarkHasher::triplets(const std::vector<Landmark>& pairs, int targets)
{
    std::vector<Landmark> out;
    for (size_t first = 0, end = 0; first < pairs.size(); first = end) {
        // One anchor: the same frame and the same bin (the hash's top 8 bits).
        end = first;
        while (end < pairs.size() && pairs[end].frame == pairs[first].frame
               && pairs[end].hash >> 12 == pairs[first].hash >> 12)
            ++end;
        // The cap bounds the output: 5 pairs make at most 10 hashes, and an anchor with one pair
        // makes none.
        size_t last = std::min(end, first + size_t(std::max(targets, 0)));
        for (size_t a = first; a < last; ++a)
            for (size_t b = a + 1; b < last; ++b) {
                uint32_t low = std::min(pairs[a].hash, pairs[b].hash), high = std::max(pairs[a].hash, pairs[b].hash);
                // Both pairs share the anchor's bin, so it is kept once: 20 bits of the lower hash
                // plus the other's 12 bits of steps fill 32.
                out.push_back({ low << 12 | (high & 0xFFF), pairs[first].frame });
            }
    }
    return out;
}

std::vector<Landmark> LandmarkHasher::hash(const std::vector<Peak>& peaks) const
{
    std::vector<Landmark> landmarks;
    landmarks.reserve(peaks.size() * m_settings.fanOut);
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Peak& anchor = peaks[i];
        int paired = 0;
        for (size_t j = i + 1; j < peaks.size() && paired < m_settings.fanOut; ++j) {
            int dt = peaks[j].frame - anchor.frame;
            // Peaks are ordered by frame, so all later ones are too far away as well.
            if (dt > m_settings.maxDt)
                break;
            int df = peaks[j].bin - anchor.bin;
            if (dt < m_settings.minDt || std::abs(df) > m_settings.maxDf)
                continue;
            landmarks.push_back({ pack(anchor.bin, df, dt), uint32_t(anchor.frame) });
            ++paired;
        }
    }
    return landmarks;
}

std::vector<uint32_t> songPeaksOf(const std::vector<Landmark>& landmarks)
{
    std::vector<uint32_t> peaks;
    peaks.reserve(landmarks.size() / 2);
    for (const Landmark& l : landmarks) {
        Peak anchor, target;
        LandmarkHasher::unpack(l, anchor, target);
        peaks.push_back(packPeak(anchor.frame, anchor.bin));
        // packPeak keeps only 8 bits of the bin, so a target at -5 would turn up as bin 251.
        if (target.bin >= 0 && target.bin < 256)
            peaks.push_back(packPeak(target.frame, target.bin));
    }
    // A peak usually belongs to several pairs; sorting puts its copies side by side for unique().
    std::sort(peaks.begin(), peaks.end());
    peaks.erase(std::unique(peaks.begin(), peaks.end()), peaks.end());
    return peaks;
}

} // namespace idserver
