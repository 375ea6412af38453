#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// What the peak picker hands each batch of final peaks to.
class PeakConsumer {
public:
    virtual ~PeakConsumer() = default;
    // Peaks ordered by frame, then bin; every peak before frame `complete`
    // has now been handed out.
    virtual void take(const std::vector<Peak>& peaks, int64_t complete) = 0;
};

} // namespace idserver
