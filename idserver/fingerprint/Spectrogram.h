#pragma once

#include <vector>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// Log-power spectrogram: frames of FRAME_SIZE samples every HOP_SIZE samples,
// Hann-windowed, BIN_COUNT bins per frame, natural log of power.
struct Spectrogram {
    int frames = 0;
    std::vector<float> values; // frames * BIN_COUNT, frame-major

    float at(int frame, int bin) const { return values[size_t(frame) * BIN_COUNT + bin]; }
};

// Stage 1 of the fingerprint: samples at SAMPLE_RATE to a spectrogram.
class SpectrogramMaker {
public:
    Spectrogram make(const std::vector<float>& samples) const;
};

} // namespace idserver
