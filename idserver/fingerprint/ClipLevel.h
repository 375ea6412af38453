#pragma once

#include <vector>

namespace idserver {

// How loud a recording is, to tell a clip that heard nothing (a microphone
// muted or far from any sound) from music that is not in the catalogue.
class ClipLevel {
public:
    // Its loudest quarter second stays under this (-50 dB of full scale):
    // a room's own hiss on a phone's microphone, well under music played
    // quietly across the room (-35 to -25 dB).
    static constexpr double SILENCE_RMS = 0.00316;
    static constexpr double WINDOW_SECONDS = 0.25;

    // The root mean square of the loudest window of samples at `rate`.
    static double loudestWindow(const std::vector<float>& samples, int rate);
    static bool heardNothing(const std::vector<float>& samples, int rate)
    {
        return loudestWindow(samples, rate) < SILENCE_RMS;
    }
};

} // namespace idserver
