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

    int size() const { return m_size; }
    float* input() { return m_input; }
    // Transforms input() and returns size/2+1 complex bins.
    const std::complex<float>* forward();

private:
    int m_size;
    float* m_input;
    std::complex<float>* m_output;
    void* m_plan;
};

} // namespace idserver
