#include "Sounds.h"

#include "resources/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace artgen {

namespace {

constexpr double TAU = 2 * std::numbers::pi;

// A struck bell-like tone: a short attack, then an exponential decay, with two
// quieter overtones that keep it from sounding like a test signal.
void addBellNote(std::vector<double>& out, double start, double frequency, double decay)
{
    constexpr double ATTACK = 0.008;
    for (std::size_t i = static_cast<std::size_t>(start * SOUND_RATE); i < out.size(); ++i) {
        double t = static_cast<double>(i) / SOUND_RATE - start;
        double envelope = std::min(t / ATTACK, 1.0) * std::exp(-t / decay);
        double phase = TAU * frequency * t;
        out[i] += envelope * (std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase));
    }
}

// A soft rising blip: a raised-cosine swell over a gentle upward glide.
void addBlip(std::vector<double>& out, double start, double length, double fromHz, double toHz, double level)
{
    double phase = 0;
    for (std::size_t i = static_cast<std::size_t>(start * SOUND_RATE); i < out.size(); ++i) {
        double t = static_cast<double>(i) / SOUND_RATE - start;
        if (t >= length)
            break;
        double frequency = fromHz + (toHz - fromHz) * t / length;
        phase += TAU * frequency / SOUND_RATE;
        double envelope = 0.5 - 0.5 * std::cos(TAU * t / length);
        out[i] += level * envelope * (std::sin(phase) + 0.15 * std::sin(2 * phase));
    }
}

// Scales to the given peak (a fraction of full scale), fades both ends to
// silence and converts to 16-bit samples.
std::vector<std::int16_t> finish(std::vector<double> signal, double peak, double fadeIn, double fadeOut)
{
    double loudest = 0;
    for (double v : signal)
        loudest = std::max(loudest, std::abs(v));
    std::vector<std::int16_t> samples;
    std::size_t n = signal.size();
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / SOUND_RATE;
        double remaining = static_cast<double>(n - 1 - i) / SOUND_RATE;
        double gain = std::min({ 1.0, t / fadeIn, remaining / fadeOut });
        double value = loudest > 0 ? signal[i] / loudest * peak * gain : 0;
        samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
    }
    return samples;
}

std::vector<double> silence(double seconds)
{
    return std::vector<double>(static_cast<std::size_t>(std::lround(seconds * SOUND_RATE)), 0.0);
}

// Listening starts: a rising fifth, E5 then B5.
std::vector<std::int16_t> listeningCue()
{
    std::vector<double> signal = silence(1.0);
    addBellNote(signal, 0.0, 659.26, 0.18);
    addBellNote(signal, 0.22, 987.77, 0.26);
    return finish(std::move(signal), 0.5, 0.004, 0.08);
}

// Analysis starts: one soft blip and a quieter echo of it.
std::vector<std::int16_t> analysingCue()
{
    std::vector<double> signal = silence(0.5);
    addBlip(signal, 0.0, 0.14, 520, 780, 1.0);
    addBlip(signal, 0.18, 0.14, 520, 780, 0.35);
    return finish(std::move(signal), 0.4, 0.004, 0.05);
}

} // namespace

std::vector<Sound> soundCatalogue()
{
    return { { SND_LISTENING, listeningCue() }, { SND_ANALYZING, analysingCue() } };
}

} // namespace artgen
