#include "fingerprint/ClipLevel.h"

#include <algorithm>
#include <cmath>

namespace idserver {

double ClipLevel::loudestWindow(const std::vector<float>& samples, int rate)
{
    const size_t window = std::max<size_t>(1, size_t(WINDOW_SECONDS * rate));
    double loudest = 0;
    // Windows side by side: a quarter second of sound anywhere is enough.
    for (size_t start = 0; start < samples.size(); start += window) {
        size_t end = std::min(samples.size(), start + window);
        double sum = 0;
        for (size_t i = start; i < end; ++i)
            sum += double(samples[i]) * double(samples[i]);
        loudest = std::max(loudest, std::sqrt(sum / double(end - start)));
    }
    return loudest;
}

} // namespace idserver
