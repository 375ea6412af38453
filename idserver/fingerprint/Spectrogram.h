#pragma once

#include <cstdint>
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
    // Whole frames of FRAME_SIZE samples: none under FRAME_SIZE samples.
    static int frameCount(int64_t samples);
    Spectrogram make(const std::vector<float>& samples) const;
    // Frames [firstFrame, firstFrame + count) of a recording of which
    // `samples` holds the samples from `base` on; before and after them is
    // silence. A stream that keeps every sample from the first frame's
    // window on (ANALYSIS_LEAD before the frame) gets the frames a whole
    // recording would.
    Spectrogram makeFrames(const std::vector<float>& samples, int64_t base, int64_t firstFrame, int count) const;
};

} // namespace idserver
