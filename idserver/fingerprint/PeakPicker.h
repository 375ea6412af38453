#pragma once

#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/Spectrogram.h"

namespace idserver {

// Stage 2: spectrogram to peaks. Each bin is first whitened against its own
// running mean over about eight seconds, which removes steady noise and the
// colour of a speaker or microphone, then averaged over a few frames. A peak
// is a local maximum of these values; within each tile of time and frequency
// band only the strongest few are kept, so every band is covered evenly,
// loud or not.
class PeakPicker {
public:
    explicit PeakPicker(const FingerprintSettings& settings)
        : m_settings(settings)
    {
    }

    // Peaks ordered by frame, then bin.
    std::vector<Peak> pick(const Spectrogram& spectrogram) const;

    // Band edges in bins, geometrically spaced; bandCount + 1 values.
    std::vector<int> bandEdges() const;

private:
    std::vector<float> whiten(const Spectrogram& spectrogram) const;
    float percentileFloor(const Spectrogram& spectrogram, int frame, int bin, std::vector<float>& window) const;
    void subtractAcrossBins(std::vector<float>& white, int frames) const;
    FingerprintSettings m_settings;
};

} // namespace idserver
