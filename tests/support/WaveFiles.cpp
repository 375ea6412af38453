/*
 * Makes sound for tests and measures how well it comes back: makeSweep gives samples, makeWave
 * wraps samples in a WAV file, and bestCorrelation compares a played signal with a heard one that
 * may lag behind.
 */
#include "WaveFiles.h"

#include <cmath>
#include <numbers>

namespace testing_support {

namespace {
// Writes the low width bytes, lowest first, as WAV wants: 44100 (0xAC44) in 4 bytes becomes 44 AC
// 00 00.
void put(std::string& out, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out += char(value >> (8 * i));
}
} // namespace

std::string makeWave(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<int16_t>& samples)
{
    uint32_t bytesPerSample = bits / 8;
    uint32_t dataSize = uint32_t(samples.size()) * bytesPerSample;
    std::string out = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36.
    put(out, 36 + dataSize, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, rate * channels * bytesPerSample, 4);
    put(out, channels * bytesPerSample, 2);
    put(out, bits, 2);
    out += "data";
    put(out, dataSize, 4);
    for (int16_t sample : samples) {
        // 8-bit WAV is unsigned around 128: -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
        if (bits == 8)
            out += char(uint8_t((sample >> 8) + 128));
        else
            put(out, uint16_t(sample), 2);
    }
    return out;
}

std::vector<int16_t> makeSweep(uint32_t rate, double seconds, double startHz, double endHz)
{
    std::vector<int16_t> samples(size_t(rate * seconds));
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        double hz = startHz + (endHz - startHz) * double(i) / double(samples.size());
        // Adding up the phase step by step keeps the wave unbroken while hz changes.
        phase += 2 * std::numbers::pi * hz / rate;
        samples[i] = int16_t(12000 * std::sin(phase));
    }
    return samples;
}

double bestCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& heard, size_t maxLag,
                       size_t window)
{
    double best = 0;
    for (size_t lag = 0; lag <= maxLag && lag < heard.size(); ++lag) {
        double product = 0, playedEnergy = 0, heardEnergy = 0;
        for (size_t i = 0; i + lag < heard.size() && i < played.size() && i < window; ++i) {
            double p = played[i], h = heard[i + lag];
            product += p * h;
            playedEnergy += p * p;
            heardEnergy += h * h;
        }
        // A silent stretch has no energy and would divide by zero, so such a lag is skipped.
        if (playedEnergy > 0 && heardEnergy > 0)
            best = std::max(best, product / std::sqrt(playedEnergy * heardEnergy));
    }
    return best;
}

} // namespace testing_support
