/*
 * Pairs each peak, as anchor, with up to fanOut later peaks inside a window of frame and bin
 * distances, and packs each pair into a hash stored with the anchor's frame. Peaks must come
 * sorted by frame.
 */
#include "LandmarkHasher.h"

#include <cstdlib>

namespace idserver {

// Bin 10, difference -3 and 5 frames give 10 * 4096 + 29 * 64 + 5 = 42821. Values outside their
// field wrap, so unpack restores only differences of -32 to 31 bins and 0 to 63 frames.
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

std::vector<Landmark> LandmarkHasher::hash(const std::vector<Peak>& peaks) const
{
    std::vector<Landmark> landmarks;
    landmarks.reserve(peaks.size() * m_settings.fanOut);
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Peak& anchor = peaks[i];
        int paired = 0;
        for (size_t j = i + 1; j < peaks.size() && paired < m_settings.fanOut; ++j) {
            int dt = peaks[j].frame - anchor.frame;
            // Later peaks are at least as far away.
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

} // namespace idserver
