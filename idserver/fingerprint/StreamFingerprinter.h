#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/PeakConsumer.h"
#include "fingerprint/PeakPicker.h"
#include "fingerprint/RecordingPrint.h"
#include "fingerprint/Spectrogram.h"

namespace idserver {

// The fingerprint pipeline over a stream of any length, as the samples come:
// samples -> SpectrogramMaker -> PeakPicker -> LandmarkHasher, and the
// frames' band energies for the frame bits (RecordingPrint) from the same
// frames. Each frame is made, whitened and searched for peaks once, and
// peaks and landmarks are handed out as soon as nothing later can change
// them. Memory stays the same however long the stream runs.
//
// Besides playback speed 1 it follows the stream at other speeds, each a
// pass of its own on the catalogue's time scale: a recording played 6 % fast
// has its peak at frame f and bin b where the catalogue has it at frame
// 1.06 f and bin b / 1.06. The peaks are picked once, at speed 1, and each
// other pass takes them scaled so; it pairs them as offSpeedSettings() says,
// as the identifier's other speeds do.
class StreamFingerprinter : private PeakConsumer {
public:
    struct Pass {
        double speed = 1.0;
        // What became final since the pass was last read: peaks ordered by
        // frame, landmarks by anchor frame, both on the catalogue's time scale.
        std::vector<Peak> peaks;
        std::vector<Landmark> landmarks;
        // Every landmark anchored before this frame (catalogue time scale)
        // has been handed out.
        uint32_t landmarksDone = 0;
        // Band energies (RecordingPrint::bandEnergies, in the catalogue's
        // bands at this speed) of the stream frames made since the pass was
        // last read, from stream frame energiesFrom on (stream time scale):
        // what a window's frame bits are made of.
        std::vector<float> bandEnergies;
        int64_t energiesFrom = 0;
    };

    // Peaks are handed out a batch of frames at a time (whole tiles): 8 s
    // for a recording, fewer where a stream followed live wants them sooner.
    static constexpr int64_t DEFAULT_CHUNK_FRAMES = 256;
    // Pass 0 is speed 1; passes 1 on are `otherSpeeds`, in that order.
    StreamFingerprinter(const FingerprintSettings& settings, const std::vector<double>& otherSpeeds,
                        const RecordingPrintSettings& print = RecordingPrintSettings {},
                        int64_t chunkFrames = DEFAULT_CHUNK_FRAMES);

    // Samples at SAMPLE_RATE, in blocks of any size.
    void push(const float* samples, size_t count);
    // The end of the stream: everything left is made final.
    void finish();

    std::vector<Pass>& passes() { return m_passes; }
    // Spectrogram frames made so far (stream time scale).
    int64_t frames() const { return m_maker.frames(); }

private:
    void addFrames();
    // A batch of speed 1's peaks, to every pass.
    void take(const std::vector<Peak>& peaks, int64_t complete) override;

    RecordingPrintSettings m_print;
    SpectrogramMaker m_maker;
    PeakPicker m_picker;
    std::vector<LandmarkHasher> m_hashers; // one a pass
    std::vector<Pass> m_passes;
    Spectrogram m_made;         // the frames of the latest push
    std::vector<Peak> m_scaled; // a batch of peaks on a pass's grid
};

} // namespace idserver
