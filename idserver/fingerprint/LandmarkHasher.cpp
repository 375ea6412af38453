/*
 * Turns peaks ordered by frame into landmarks, each a 20-bit hash with its anchor's frame, and
 * landmarks back into peaks. push and finish both go through handOut, with m_pending and
 * m_landmarksDone carrying the state between calls; hash runs that same path on a stream of its
 * own. triplets and songPeaksOf work on finished landmarks.
 */
#include "fingerprint/LandmarkHasher.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace idserver {

// Bin differences of -32 to 31 and frame differences of 0 to 63 survive the trip through unpack;
// the masks wrap others. Bin 100 with differences -3 and 10 gives 100 << 12 | 29 << 6 | 10 =
// 411466.
uint32_t LandmarkHasher::pack(int anchorBin, int binDelta, int frameDelta)
{
    // 8 bits of anchor bin, 6 of bin difference (offset by 32), 6 of frame
    // difference: HASH_BITS in all.
    return (uint32_t(anchorBin & 0xFF) << 12) | (uint32_t((binDelta + 32) & 0x3F) << 6) | uint32_t(frameDelta & 0x3F);
}

void LandmarkHasher::unpack(const Landmark& landmark, Peak& anchor, Peak& target)
{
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
        size_t last = std::min(end, first + size_t(std::max(targets, 0)));
        for (size_t a = first; a < last; ++a)
            for (size_t b = a + 1; b < last; ++b) {
                uint32_t low = std::min(pairs[a].hash, pairs[b].hash), high = std::max(pairs[a].hash, pairs[b].hash);
                // The shift fills the word with low's 20 bits, the anchor's bin on top; high adds
                // only its 12 difference bits, as its bin is the same.
                out.push_back({ low << 12 | (high & 0xFFF), pairs[first].frame });
            }
    }
    return out;
}

std::vector<Landmark> LandmarkHasher::hash(const std::vector<Peak>& peaks) const
{
    LandmarkHasher stream(m_settings);
    std::vector<Landmark> landmarks;
    std::vector<Peak> paired;
    landmarks.reserve(peaks.size() * size_t(std::max(m_settings.fanOut, 0)));
    stream.push(peaks, 0, landmarks, paired);
    stream.finish(landmarks, paired);
    return landmarks;
}

void LandmarkHasher::push(const std::vector<Peak>& peaks, int64_t complete, std::vector<Landmark>& landmarks,
                          std::vector<Peak>& paired)
{
    m_pending.insert(m_pending.end(), peaks.begin(), peaks.end());
    m_complete = complete;
    // An anchor's landmarks are final once every peak of its target zone is.
    const int64_t before = complete - m_settings.maxDt;
    // With complete 100 and maxDt 63, before is 37: frame 36's zone ends at 99. Early on before is
    // negative, and the max keeps m_landmarksDone from wrapping or moving back.
    handOut(before, std::max<int64_t>(before, m_landmarksDone), landmarks, paired);
}

void LandmarkHasher::finish(std::vector<Landmark>& landmarks, std::vector<Peak>& paired)
{
    handOut(INT64_MAX, m_complete, landmarks, paired);
}

void LandmarkHasher::handOut(int64_t before, int64_t kept, std::vector<Landmark>& landmarks, std::vector<Peak>& paired)
{
    for (size_t i = 0; i < m_pending.size(); ++i) {
        const Peak& anchor = m_pending[i];
        if (anchor.frame < int64_t(m_landmarksDone) || anchor.frame >= before)
            continue;
        int pairs = 0;
        for (size_t j = i + 1; j < m_pending.size() && pairs < m_settings.fanOut; ++j) {
            int dt = m_pending[j].frame - anchor.frame;
            // Stopping here relies on m_pending being ordered by frame. Peaks that fail the tests
            // below are skipped without using up fanOut.
            if (dt > m_settings.maxDt)
                break;
            int df = m_pending[j].bin - anchor.bin;
            if (dt < m_settings.minDt || std::abs(df) > m_settings.maxDf)
                continue;
            landmarks.push_back({ pack(anchor.bin, df, dt), uint32_t(anchor.frame) });
            ++pairs;
        }
    }
    for (const Peak& peak : m_pending) {
        if (peak.frame >= int64_t(m_landmarksDone) && peak.frame < kept)
            paired.push_back(peak);
    }
    // Set only now, as both loops above read the old value. Later anchors look only forwards, so
    // peaks before kept can go.
    m_landmarksDone = uint32_t(kept);
    m_pending.erase(
        std::remove_if(m_pending.begin(), m_pending.end(), [&](const Peak& peak) { return peak.frame < kept; }),
        m_pending.end());
}

std::vector<uint32_t> songPeaksOf(const std::vector<Landmark>& landmarks)
{
    std::vector<uint32_t> peaks;
    peaks.reserve(landmarks.size() / 2);
    for (const Landmark& l : landmarks) {
        Peak anchor, target;
        LandmarkHasher::unpack(l, anchor, target);
        peaks.push_back(packPeak(anchor.frame, anchor.bin));
        // packPeak keeps 8 bits of the bin, so -3 would be stored as 253.
        if (target.bin >= 0 && target.bin < 256)
            peaks.push_back(packPeak(target.frame, target.bin));
    }
    // Landmarks share peaks, and sorting brings the repeats together for unique.
    std::sort(peaks.begin(), peaks.end());
    peaks.erase(std::unique(peaks.begin(), peaks.end()), peaks.end());
    return peaks;
}

} // namespace idserver
