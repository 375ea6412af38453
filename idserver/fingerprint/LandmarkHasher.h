#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// Stage 3: peaks to landmarks. Each peak (the anchor) is paired with the
// first fanOut peaks of its target zone, which starts minDt frames later,
// ends maxDt frames later and spans maxDf bins either way. The hash holds the
// anchor's bin, the bin difference and the frame difference, so it does not
// depend on where the clip started.
//
// The peaks come in batches of any size: an anchor is paired once the peaks
// of its whole target zone have come, and only the peaks from the first
// anchor not yet paired on are held.
class LandmarkHasher {
public:
    explicit LandmarkHasher(const FingerprintSettings& settings)
        : m_settings(settings)
    {
    }

    // The landmarks of a whole recording's peaks (ordered by frame): the
    // stream fed in one piece. Landmarks come out in anchor order.
    std::vector<Landmark> hash(const std::vector<Peak>& peaks) const;

    // Peaks that follow those pushed so far, every peak before frame
    // `complete` among them now: the landmarks of the anchors whose target
    // zone that completes are appended to `landmarks`, and the peaks no
    // landmark to come starts from to `paired`.
    void push(const std::vector<Peak>& peaks, int64_t complete, std::vector<Landmark>& landmarks,
              std::vector<Peak>& paired);
    // The end of the stream: every anchor left is paired.
    void finish(std::vector<Landmark>& landmarks, std::vector<Peak>& paired);
    // Every landmark anchored before this frame has been handed out.
    uint32_t landmarksDone() const { return m_landmarksDone; }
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
    // Pairs the held anchors of frames [m_landmarksDone, before), then lets
    // go of the peaks before `kept`.
    void handOut(int64_t before, int64_t kept, std::vector<Landmark>& landmarks, std::vector<Peak>& paired);

    FingerprintSettings m_settings;
    std::vector<Peak> m_pending; // in the order they came
    int64_t m_complete = 0;
    uint32_t m_landmarksDone = 0;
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
