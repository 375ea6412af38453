#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idserver {

struct DemoSong {
    std::string title;
    std::string artist;
    std::string album;
    std::vector<float> samples; // mono at SAMPLE_RATE
    std::vector<uint8_t> cover; // JPEG
};

// Makes short, distinct songs from a seed, so that a catalogue can be tried
// out without any music: a chord progression on a pad, a bass line, a
// melody with repeated phrases and a drum pattern, each chosen from the seed,
// plus an invented title, artist and album and a generated cover. The same
// seed always gives the same song, byte for byte.
class DemoSynthesiser {
public:
    static DemoSong song(uint32_t seed, double seconds);
    static std::vector<uint8_t> cover(uint32_t seed);
    // The song of `seed` arranged for other instruments (`instruments`, not
    // 0, chooses them): the same tempo, key, chords, bass line, melody and
    // drum pattern, played by other voices and another drum kit. Related
    // music that is not the recording.
    static std::vector<float> arrangement(uint32_t seed, double seconds, uint32_t instruments);

private:
    static std::vector<float> music(uint32_t seed, double seconds, uint32_t instruments);
};

} // namespace idserver
