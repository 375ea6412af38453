/*
 * Degrades float clips with noise, room echo and a phone codec, so that recognition can be
 * measured under known conditions. The noise generators take no care of loudness in the mix,
 * because mixAt scales what they return against the clip's mean power. The echo is made in two
 * steps: one function draws an impulse response, another convolves a clip with it. Randomness
 * comes from the caller's generator, which each draw advances, so repeating a result needs the
 * same seed and the same order of calls.
 */
#include "BenchSignals.h"

#include <gsm.h>

#include <algorithm>
#include <cmath>

namespace idbench {

namespace {
double meanPower(const std::vector<float>& x)
{
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return sum / double(std::max<size_t>(1, x.size()));
}
} // namespace

void addNoise(std::vector<float>& clip, const Condition& condition, const std::vector<std::vector<float>>& voices,
              std::mt19937& random)
{
    if (condition.noise == Noise::WHITE)
        mixAt(clip, whiteNoise(clip.size(), random), condition.snrDb);
    if (condition.noise == Noise::PINK)
        mixAt(clip, pinkNoise(clip.size(), random), condition.snrDb);
    if (condition.noise == Noise::BABBLE)
        mixAt(clip, babble(clip.size(), voices, random), condition.snrDb);
}

void limitPeak(std::vector<float>& samples, float ceiling)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    if (peak > ceiling) {
        for (float& v : samples)
            v *= ceiling / peak;
    }
}

void mixAt(std::vector<float>& clip, const std::vector<float>& noise, double snrDb)
{
    double signal = meanPower(clip), power = meanPower(noise);
    // Empty or silent noise, such as babble that found no long enough voice, would divide by zero
    // below.
    if (power <= 0)
        return;
    // With signal power 0.04, noise power 1 and 10 dB, the gain is sqrt(0.004), about 0.063, which
    // leaves the noise a tenth of the signal's power. A silent clip gets gain 0 and stays silent.
    double gain = std::sqrt(signal / power / std::pow(10.0, snrDb / 10.0));
    for (size_t i = 0; i < clip.size() && i < noise.size(); ++i)
        clip[i] += float(gain * noise[i]);
}

std::vector<float> whiteNoise(size_t count, std::mt19937& random)
{
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out)
        v = gauss(random);
    return out;
}

std::vector<float> pinkNoise(size_t count, std::mt19937& random)
{
    // Paul Kellet's economy filter: -3 dB per octave within 0.5 dB.
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> out(count);
    double b0 = 0, b1 = 0, b2 = 0;
    for (float& v : out) {
        double white = gauss(random);
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        v = float(b0 + b1 + b2 + white * 0.1848);
    }
    return out;
}

std::vector<float> babble(size_t count, const std::vector<std::vector<float>>& voices, std::mt19937& random)
{
    constexpr int TALKERS = 6;
    std::vector<float> out(count, 0.0f);
    for (int t = 0; t < TALKERS; ++t) {
        // `voices` must not be empty, or the modulo divides by zero. The same voice can be drawn
        // more than once.
        const std::vector<float>& voice = voices[random() % voices.size()];
        // An equal length is skipped too, as it would make the next modulo zero.
        if (voice.size() <= count)
            continue;
        size_t start = random() % (voice.size() - count);
        double power = 0;
        for (size_t i = 0; i < count; ++i)
            power += double(voice[start + i]) * voice[start + i];
        // Brings each talker to about unit power, so none dominates; the small term keeps a silent
        // stretch from dividing by zero.
        float gain = float(1.0 / std::sqrt(power / double(count) + 1e-12));
        for (size_t i = 0; i < count; ++i)
            out[i] += gain * voice[start + i];
    }
    return out;
}

std::vector<float> roomImpulse(double rt60, std::mt19937& random)
{
    constexpr double RATE = 8000, SOUND_SPEED = 343;
    std::vector<float> ir(size_t(rt60 * RATE), 0.0f);
    // Needs rt60 * RATE to be at least 1, so that this element exists.
    ir[0] = 1.0f;
    std::uniform_real_distribution<double> distance(1.0, 8.0), sign(-1.0, 1.0);
    for (int r = 0; r < 6; ++r) {
        double metres = distance(random);
        // A 4 m path gives sample 93; the longest, 8 m, gives 186, before the tail starts at 200.
        size_t at = size_t(metres / SOUND_SPEED * RATE);
        if (at < ir.size())
            ir[at] += float((sign(random) < 0 ? -0.7 : 0.7) / metres);
    }
    // The diffuse tail starts after the early reflections (about 25 ms).
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const double decay = std::log(1000.0) / (rt60 * RATE); // -60 dB at rt60
    for (size_t i = size_t(0.025 * RATE); i < ir.size(); ++i)
        ir[i] += float(0.25 * std::exp(-decay * double(i))) * gauss(random);
    return ir;
}

std::vector<float> reverberate(const std::vector<float>& clip, const std::vector<float>& impulse)
{
    std::vector<float> out(clip.size(), 0.0f);
    for (size_t k = 0; k < impulse.size(); ++k) {
        float h = impulse[k];
        if (h == 0.0f)
            continue;
        // Starting at k keeps the unsigned i - k from wrapping.
        for (size_t i = k; i < clip.size(); ++i)
            out[i] += h * clip[i - k];
    }
    return out;
}

std::vector<float> throughGsm(const std::vector<float>& clip)
{
    // Both directions carry state from frame to frame, so each has its own handle, kept for the
    // whole clip.
    gsm encoder = gsm_create(), decoder = gsm_create();
    std::vector<float> out(clip.size(), 0.0f);
    gsm_signal frame[160];
    gsm_frame packed;
    // A last partial frame is not coded and stays zero in the output.
    for (size_t start = 0; start + 160 <= clip.size(); start += 160) {
        for (int i = 0; i < 160; ++i) {
            frame[i] = gsm_signal(std::lround(std::clamp(clip[start + i], -1.0f, 0.99997f) * 32767.0f));
        }
        gsm_encode(encoder, frame, packed);
        gsm_decode(decoder, packed, frame);
        for (int i = 0; i < 160; ++i)
            out[start + i] = float(frame[i]) / 32768.0f;
    }
    gsm_destroy(encoder);
    gsm_destroy(decoder);
    return out;
}

} // namespace idbench
