// Writes the phone's 11-second recordings of demo songs by seed, for
// bench/library: clips of songs in a catalogue and of songs outside it,
// without building a catalogue of them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageWriter.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FOLDER FIRST_SEED COUNT STEP SONG_SECONDS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long first = std::atol(argv[2]), count = std::atol(argv[3]), step = std::atol(argv[4]);
    const double seconds = std::atof(argv[5]);
    std::filesystem::create_directories(folder);
    for (long i = 0; i < count; ++i) {
        const uint32_t seed = uint32_t(first + i * step);
        idserver::DemoSong song = idserver::DemoSynthesiser::song(seed, seconds);
        // Eleven seconds from a third of the way in, a little quieter, as
        // `demo --clips` makes them.
        const size_t start = song.samples.size() / 3;
        const size_t end = std::min(song.samples.size(), start + size_t(11 * idserver::SAMPLE_RATE));
        std::vector<float> clip(song.samples.begin() + long(start), song.samples.begin() + long(end));
        for (float& v : clip)
            v *= 0.5f;
        const std::vector<uint8_t> image = idserver::WavImageWriter::clientImage(clip);
        std::ofstream(folder + "/clip-" + std::to_string(seed) + ".wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    }
    return 0;
}
