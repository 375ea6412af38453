#pragma once

#include <vector>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// Stage 3: peaks to landmarks. Each peak (the anchor) is paired with the
// first fanOut peaks of its target zone, which starts minDt frames later,
// ends maxDt frames later and spans maxDf bins either way. The hash holds the
// anchor's bin, the bin difference and the frame difference, so it does not
// depend on where the clip started.
class LandmarkHasher {
public:
    explicit LandmarkHasher(const FingerprintSettings& settings)
        : m_settings(settings)
    {
    }

    // Expects peaks ordered by frame; landmarks come out in anchor order.
    std::vector<Landmark> hash(const std::vector<Peak>& peaks) const;
    const FingerprintSettings& settings() const { return m_settings; }

    static uint32_t pack(int anchorBin, int binDelta, int frameDelta);
    // Wider hashes for very large catalogues: each two of an anchor's first
    // `targets` pairs make one 32-bit hash (the anchor's bin and both
    // targets' bin and frame steps), anchored at the anchor's frame. Expects
    // the pairs of one anchor next to each other, as hash() and the stored
    // fingerprints give them; the two pairs are taken in hash order, so the
    // order of an anchor's pairs does not change the hashes.
    static std::vector<Landmark> triplets(const std::vector<Landmark>& pairs, int targets);
    // The two peaks a landmark was made from, as (frame, bin): its hash holds
    // everything but the anchor's frame, which the landmark carries.
    static void unpack(const Landmark& landmark, Peak& anchor, Peak& target);

private:
    FingerprintSettings m_settings;
};

// A song's peaks as the catalogue keeps them: frame << 8 | bin, ordered.
// They come from its landmarks (each landmark names two peaks), so nothing
// more needs to be stored to have them.
std::vector<uint32_t> songPeaksOf(const std::vector<Landmark>& landmarks);
inline uint32_t packPeak(int32_t frame, int32_t bin)
{
    return (uint32_t(frame) << 8) | uint32_t(bin & 0xFF);
}

} // namespace idserver
