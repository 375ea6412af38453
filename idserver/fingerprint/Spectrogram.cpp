#include "fingerprint/Spectrogram.h"

#include <cmath>

#include "fingerprint/Fft.h"

namespace idserver {

namespace {
// Power below this (about -100 dB for a full-scale sine) counts as silence,
// so digital silence gives a flat floor instead of log(0).
constexpr float POWER_FLOOR = 1e-10f;

std::vector<float> hannWindow()
{
    std::vector<float> window(FRAME_SIZE);
    for (int i = 0; i < FRAME_SIZE; ++i) {
        window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / FRAME_SIZE));
    }
    return window;
}
} // namespace

Spectrogram SpectrogramMaker::make(const std::vector<float>& samples) const
{
    static const std::vector<float> window = hannWindow();
    Spectrogram result;
    if (samples.size() < size_t(FRAME_SIZE))
        return result;
    result.frames = int((samples.size() - FRAME_SIZE) / HOP_SIZE + 1);
    result.values.resize(size_t(result.frames) * BIN_COUNT);
    Fft fft(FRAME_SIZE);
    // Scale so that a full-scale sine gives a power near 1.
    const float scale = 4.0f / (FRAME_SIZE * FRAME_SIZE);
    for (int f = 0; f < result.frames; ++f) {
        const float* frame = samples.data() + size_t(f) * HOP_SIZE;
        float* in = fft.input();
        for (int i = 0; i < FRAME_SIZE; ++i)
            in[i] = frame[i] * window[i];
        const std::complex<float>* out = fft.forward();
        float* row = result.values.data() + size_t(f) * BIN_COUNT;
        for (int b = 0; b < BIN_COUNT; ++b) {
            row[b] = std::log(std::norm(out[b]) * scale + POWER_FLOOR);
        }
    }
    return result;
}

} // namespace idserver
