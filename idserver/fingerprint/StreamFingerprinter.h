#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/PeakPicker.h"
#include "fingerprint/RecordingPrint.h"

namespace idserver {

// The fingerprint pipeline over a stream of any length, as the samples come:
// each spectrogram frame is made once, and peaks and landmarks are handed
// out as soon as nothing later can change them. Memory stays the same
// however long the stream runs.
//
// Besides playback speed 1 it follows the stream at other speeds, each a
// pass of its own on the catalogue's time scale: a recording played 6 % fast
// has its peak at frame f and bin b where the catalogue has it at frame
// 1.06 f and bin b / 1.06. The peaks are picked once, at speed 1, and each
// other pass takes them scaled so; it pairs them as offSpeedSettings() says,
// as the identifier's other speeds do.
class StreamFingerprinter {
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

    // Peaks are picked a chunk of frames at a time (whole tiles), each with
    // the whitening's margin either side: a chunk of 8 s keeps the margins'
    // extra work at about the chunk's own, while a smaller one hands the
    // peaks out sooner (a stream followed live) for more work.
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
    int64_t frames() const { return m_frameBase + int64_t(m_frameCount); }

private:
    struct PassState {
        int64_t nextChunk = 0;     // first pass frame whose peaks are not picked yet
        std::vector<Peak> pending; // peaks that still anchor or end landmarks to come
    };
    void makeFrames(bool final);
    void pickPeaks(bool final);
    // Adds peaks picked at speed 1, scaled, to a pass whose peaks are then
    // complete up to the stream frame `until`.
    void addScaled(size_t pass, std::vector<Peak>::const_iterator begin, std::vector<Peak>::const_iterator end,
                   int64_t until);
    void hashPeaks(size_t pass, bool final);
    void dropUnneededFrames();

    FingerprintSettings m_settings;
    RecordingPrintSettings m_print;
    PeakPicker m_picker;
    int64_t m_chunkFrames;
    std::vector<LandmarkHasher> m_hashers; // one a pass
    // The samples the next frames' analysis windows need, from stream
    // sample m_sampleBase on.
    std::vector<float> m_samples;
    int64_t m_sampleBase = 0;
    // The stream's spectrogram, from frame m_frameBase on, BIN_COUNT values a frame.
    std::vector<float> m_spectrogram;
    int64_t m_frameBase = 0;
    size_t m_frameCount = 0;
    std::vector<Pass> m_passes;
    std::vector<PassState> m_states;
};

} // namespace idserver
