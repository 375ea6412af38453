#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/LandmarkHasher.h"

namespace idserver {

// How well a clip's peaks line up with a song's at one time offset.
// `matched` is the number of clip peaks with a song peak close to where it
// should be; `expected` is how many would match by chance,
// from how densely the song has peaks near each clip peak's frequency over
// the same stretch.
struct PeakCheck {
    int matched = 0;
    double expected = 0;
};

// Stage 5: checks a few candidate songs and offsets that the landmarks
// found. Landmarks need both of their peaks to survive the noise in a clip,
// and the right pairing of them too; single peaks survive far more often, so
// counting them at the one offset a candidate proposes tells a weak true
// match from chance where the landmark counts cannot.
class PeakVerifier {
public:
    explicit PeakVerifier(const std::vector<Peak>& clip);

    // A clip peak counts when the song has one within `frameSlack` frames and
    // `binSlack` bins of where it should be.
    PeakCheck check(const uint32_t* songBegin, const uint32_t* songEnd, int32_t offsetFrames, int frameSlack,
                    int binSlack) const;

private:
    std::vector<Peak> m_clip;
    int32_t m_firstFrame = 0;
    int32_t m_lastFrame = -1;
};

} // namespace idserver
