#pragma once

#include <complex>
#include <vector>

namespace idserver {

// Real-input forward FFT of a fixed size. Planning happens once per size for
// the whole process; each Fft owns aligned buffers, so different threads may
// each use their own Fft at the same time.
class Fft {
public:
    explicit Fft(int size);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int size() const { return size_; }
    float* input() { return input_; }
    // Transforms input() and returns size/2+1 complex bins.
    const std::complex<float>* forward();

private:
    int size_;
    float* input_;
    std::complex<float>* output_;
    void* plan_;
};

} // namespace idserver
