#pragma once

#include <cstddef>
#include <vector>

namespace idserver {

// Converts mono audio to SAMPLE_RATE, streaming: feed blocks with push(),
// collect the rest with finish(). Wraps libsoxr.
class Resampler {
public:
    explicit Resampler(double inputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return m_soxr != nullptr; }
    void push(const float* samples, size_t count, std::vector<float>& out);
    void finish(std::vector<float>& out);

    // One-shot conversion of a whole signal.
    static std::vector<float> toServiceRate(const std::vector<float>& samples, double inputRate);

private:
    void* m_soxr = nullptr;
    double m_ratio;
    bool m_passThrough;
};

} // namespace idserver
