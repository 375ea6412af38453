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

// Stage 1 of the fingerprint: samples at SAMPLE_RATE to spectrogram frames,
// as the samples come in blocks of any size: a frame is made once its whole
// analysis window has come, and only the samples the next frames' windows
// reach back to are held. At the end, the silence after the recording
// completes the last frames. The frames are those of the whole recording at
// once.
class SpectrogramMaker {
public:
    // Frames are made `framesAtOnce` or more at a time, fewer when a stream's
    // peaks are wanted soon.
    explicit SpectrogramMaker(int framesAtOnce = 64);

    // Whole frames of FRAME_SIZE samples: none under FRAME_SIZE samples.
    static int frameCount(int64_t samples);
    // A whole recording's spectrogram: the stream fed in one piece.
    static Spectrogram make(const std::vector<float>& samples);

    // Appends the frames that became whole to `out`.
    void push(const float* samples, size_t count, Spectrogram& out);
    // The end of the recording: its last frames.
    void finish(Spectrogram& out);
    // Frames made so far.
    int64_t frames() const { return m_frames; }

private:
    void makeFrames(bool final, Spectrogram& out);

    size_t m_framesAtOnce;
    // The samples the next frames' analysis windows need, from stream
    // sample m_sampleBase on.
    std::vector<float> m_samples;
    int64_t m_sampleBase = 0;
    int64_t m_frames = 0;
};

} // namespace idserver
