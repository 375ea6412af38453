#pragma once

#include <vector>

#include "FingerprintSettings.h"
#include "LandmarkHasher.h"
#include "PeakPicker.h"
#include "Spectrogram.h"

namespace idserver {

// The whole fingerprint pipeline: samples -> spectrogram -> peaks -> landmarks.
class Fingerprinter {
public:
    explicit Fingerprinter(const FingerprintSettings& settings)
        : peakPicker_(settings)
        , hasher_(settings)
    {
    }

    std::vector<Landmark> landmarks(const std::vector<float>& samples) const;

    // Undoes a playback speed change: a clip played `speed` times too fast is
    // stretched back to the catalogue's time scale (pitch follows, as on tape).
    static std::vector<float> unstretch(const std::vector<float>& samples, double speed);

private:
    SpectrogramMaker spectrogramMaker_;
    PeakPicker peakPicker_;
    LandmarkHasher hasher_;
};

} // namespace idserver
