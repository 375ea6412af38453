#include "fingerprint/Fingerprinter.h"

#include <algorithm>
#include <cmath>

namespace idserver {

FingerprintSettings catalogueSettings()
{
    FingerprintSettings settings;
    // Eight pairs per anchor rather than five: in loud noise only a few per
    // cent of the stored pairs survive in a clip, and more of them lift a
    // true match above the chance background more than they lift the
    // background (white noise at -5 dB: 77 % -> 83 % at 1000 songs), for half
    // as much index again.
    settings.fanOut = 8;
    return settings;
}

bool isCurrentFingerprint(const std::string& signature)
{
    return signature.starts_with(FINGERPRINT_MARK);
}

FingerprintSettings querySettings()
{
    FingerprintSettings settings;
    settings.peaksPerTileBand = 6;
    settings.fanOut = 14;
    return settings;
}

FingerprintSettings offSpeedSettings(FingerprintSettings query)
{
    // Seven pairs instead of fourteen: recall in noise unchanged at 1000
    // songs, clips played 2 % fast 95.7 % -> 95.2 % (one clip in 186).
    query.fanOut = std::min(query.fanOut, 7);
    return query;
}

std::vector<Landmark> Fingerprinter::landmarks(const std::vector<float>& samples) const
{
    return m_hasher.hash(peaks(samples));
}

std::vector<Peak> Fingerprinter::peaks(const std::vector<float>& samples) const
{
    return m_peakPicker.pick(SpectrogramMaker::make(samples));
}

std::vector<float> Fingerprinter::unstretch(const std::vector<float>& samples, double speed)
{
    if (samples.size() < 2 || speed <= 0)
        return samples;
    size_t count = size_t(double(samples.size() - 1) * speed) + 1;
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        double position = double(i) / speed;
        size_t k = size_t(position);
        double frac = position - double(k);
        float next = k + 1 < samples.size() ? samples[k + 1] : samples[k];
        out[i] = float(samples[k] * (1.0 - frac) + next * frac);
    }
    return out;
}

} // namespace idserver
