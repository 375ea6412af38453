/*
 * Lays one clip's peaks over a song's at a proposed offset and counts the hits beside a chance
 * estimate. The constructor finds the clip's frame span once, and each check() sizes its bitmap
 * from that span. One walk over the song's peaks fills both the bitmap and the per-bin totals.
 */
#include "match/PeakVerifier.h"

#include <algorithm>
#include <array>

namespace idserver {

PeakVerifier::PeakVerifier(const std::vector<Peak>& clip)
    : m_clip(clip)
{
    for (const Peak& p : m_clip) {
        // The initial last frame of -1 lies below the first frame of 0, which marks that no peak
        // has been seen yet.
        if (m_lastFrame < m_firstFrame) {
            m_firstFrame = m_lastFrame = p.frame;
        } else {
            m_firstFrame = std::min(m_firstFrame, p.frame);
            m_lastFrame = std::max(m_lastFrame, p.frame);
        }
    }
}

PeakCheck PeakVerifier::check(const uint32_t* songBegin, const uint32_t* songEnd, int32_t offsetFrames, int frameSlack,
                              int binSlack) const
{
    PeakCheck result;
    if (m_clip.empty())
        return result;
    // The song's peaks over the clip's stretch, `frameSlack` frames more
    // either side, as a bitmap of 256 bins a row, and how many fall near
    // each bin.
    const int64_t from = int64_t(m_firstFrame) + offsetFrames - frameSlack;
    const int64_t rows = int64_t(m_lastFrame) - m_firstFrame + 1 + 2 * int64_t(frameSlack);
    static thread_local std::vector<std::array<uint64_t, 4>> bitmap;
    bitmap.assign(size_t(rows), { 0, 0, 0, 0 });
    std::array<int, 258> perBin {}; // bin b counted at b + 1, so b - 1 and b + 1 are in range
    // Song peaks are packed as frame << 8 | bin and must be sorted ascending. A negative start
    // would wrap as unsigned, so it begins at the first peak.
    const uint32_t* p = from <= 0 ? songBegin : std::lower_bound(songBegin, songEnd, uint32_t(from) << 8);
    for (; p != songEnd; ++p) {
        int64_t row = int64_t(*p >> 8) - from;
        if (row >= rows)
            break;
        int bin = int(*p & 0xFF);
        bitmap[size_t(row)][size_t(bin >> 6)] |= uint64_t(1) << (bin & 63);
        ++perBin[size_t(bin + 1)];
    }
    // Only the bin is range-checked: rows stay inside because the bitmap has frameSlack spare rows
    // at both ends.
    auto has = [&](int64_t row, int bin) {
        return bin >= 0 && bin < 256 && ((bitmap[size_t(row)][size_t(bin >> 6)] >> (bin & 63)) & 1);
    };
    const double frames = double(rows);
    for (const Peak& q : m_clip) {
        int64_t row = int64_t(q.frame) - m_firstFrame + frameSlack;
        bool found = false;
        for (int64_t r = row - frameSlack; r <= row + frameSlack && !found; ++r) {
            for (int b = q.bin - binSlack; b <= q.bin + binSlack && !found; ++b)
                found = has(r, b);
        }
        result.matched += found;
        if (q.bin >= 0 && q.bin < 256) {
            int near = binSlack ? perBin[size_t(q.bin)] + perBin[size_t(q.bin + 1)] + perBin[size_t(q.bin + 2)]
                                : perBin[size_t(q.bin + 1)];
            // With frameSlack 1, 20 nearby peaks and 100 rows, this adds 3 * 20 / 100 = 0.6; the
            // cap keeps one peak's chance at 1.
            result.expected += std::min(1.0, (2 * frameSlack + 1) * near / frames);
        }
    }
    return result;
}

} // namespace idserver
