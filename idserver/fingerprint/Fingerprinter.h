#pragma once

#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/PeakPicker.h"
#include "fingerprint/Spectrogram.h"

namespace idserver {

// The fingerprint pipeline for a whole recording: samples -> spectrogram ->
// peaks -> landmarks, each stage the one a stream goes through
// (StreamFingerprinter), fed in one piece.
class Fingerprinter {
public:
    explicit Fingerprinter(const FingerprintSettings& settings)
        : m_peakPicker(settings)
        , m_hasher(settings)
    {
    }

    std::vector<Landmark> landmarks(const std::vector<float>& samples) const;
    // The peaks the landmarks are made from, ordered by frame, then bin.
    std::vector<Peak> peaks(const std::vector<float>& samples) const;
    // The two steps of peaks(), for callers that also make the frame bits
    // from the same spectrogram.
    Spectrogram spectrogram(const std::vector<float>& samples) const { return SpectrogramMaker::make(samples); }
    std::vector<Peak> peaks(const Spectrogram& spectrogram) const { return m_peakPicker.pick(spectrogram); }
    std::vector<Landmark> landmarks(const std::vector<Peak>& peaks) const { return m_hasher.hash(peaks); }
    const FingerprintSettings& settings() const { return m_hasher.settings(); }

    // Undoes a playback speed change: a clip played `speed` times too fast is
    // stretched back to the catalogue's time scale (pitch follows, as on tape).
    static std::vector<float> unstretch(const std::vector<float>& samples, double speed);

private:
    PeakPicker m_peakPicker;
    LandmarkHasher m_hasher;
};

} // namespace idserver
