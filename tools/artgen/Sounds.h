// The two cues the program plays: when it starts listening and when it starts
// analysing. Both are 8000 Hz, 16-bit mono, with soft starts and ends.
#pragma once

#include <cstdint>
#include <vector>

namespace artgen {

constexpr int SOUND_RATE = 8000;

struct Sound {
    int id;
    std::vector<std::int16_t> samples;
};

std::vector<Sound> soundCatalogue();

} // namespace artgen
