#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace idbench {

// Noises and channels that stand between a loudspeaker and a phone.
enum class Noise { NONE, WHITE, PINK, BABBLE };

struct Condition {
    std::string name;
    Noise noise = Noise::NONE;
    double snrDb = 0;
    double speed = 1.0; // playback speed, 1.02 = 2 % fast (pitch follows)
    bool gsm = false;   // through a GSM 06.10 full-rate codec
    bool room = false;  // played in a reverberant room (before the noise)
};

// Mixes `noise` into `clip` at `snrDb` relative to the clip's mean power.
void mixAt(std::vector<float>& clip, const std::vector<float>& noise, double snrDb);
std::vector<float> whiteNoise(size_t count, std::mt19937& random);
std::vector<float> pinkNoise(size_t count, std::mt19937& random);
// A crowd: several talkers from `voices` summed at random offsets.
std::vector<float> babble(size_t count, const std::vector<std::vector<float>>& voices, std::mt19937& random);
// Mixes the condition's noise (if any) into `clip` at its signal-to-noise ratio.
void addNoise(std::vector<float>& clip, const Condition& condition, const std::vector<std::vector<float>>& voices,
              std::mt19937& random);
// Scales `samples` down so that no sample is above `ceiling`: loud audio is
// limited, not wrapped, when it becomes 16-bit.
void limitPeak(std::vector<float>& samples, float ceiling);
// A room's impulse response, made up: the direct sound, a few early
// reflections off walls 1 to 8 m away, then a tail of noise that decays by
// 60 dB in `rt60` seconds. Each call draws another room.
std::vector<float> roomImpulse(double rt60, std::mt19937& random);
// `clip` convolved with `impulse`, cut to the clip's length.
std::vector<float> reverberate(const std::vector<float>& clip, const std::vector<float>& impulse);
// Encodes and decodes 8 kHz audio with the GSM full-rate codec.
std::vector<float> throughGsm(const std::vector<float>& clip);

} // namespace idbench
