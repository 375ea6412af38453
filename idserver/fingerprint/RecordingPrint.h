#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/Spectrogram.h"

namespace idserver {

// How a recording's frame bits are made. Each bit says whether the energy
// difference of two neighbouring bands rose or fell since `lagFrames`
// before: it follows the recording's own sound moment by moment (its mix,
// its attacks, its reverberation), which two arrangements of one tune do
// not share even where their notes and landmarks agree.
struct RecordingPrintSettings {
    int bands = 33;     // bands-1 bits a frame, at most 33 bands
    double lowHz = 100; // the bands split this range evenly on a log scale
    double highHz = 1000;
    int lagFrames = 2;    // the time difference of each bit
    int smoothFrames = 1; // band energies averaged over +-this many frames first
};

// Stage beside the landmarks: one 32-bit word a spectrogram frame (bits past
// bands-1 are zero), and for a query also how far each bit was from
// flipping, as two planes of a weight 0 to 3.
struct RecordingPrint {
    std::vector<uint32_t> bits;
    std::vector<uint32_t> weightLow;  // weight bit 0 of each bit
    std::vector<uint32_t> weightHigh; // weight bit 1

    static RecordingPrint make(const Spectrogram& spectrogram, const RecordingPrintSettings& settings,
                               bool withWeights);
    // `frames` frames of `values` (BIN_COUNT floats a frame).
    static RecordingPrint make(const float* values, int frames, const RecordingPrintSettings& settings,
                               bool withWeights);
    // The two steps of make(). Band energies, settings.bands a frame, of a
    // recording played `speed` times too fast, in the catalogue's bands (a
    // band's edges times the speed); then the bits from energies on the
    // catalogue's time scale.
    static std::vector<float> bandEnergies(const float* values, int frames, const RecordingPrintSettings& settings,
                                           double speed = 1.0);
    static RecordingPrint fromEnergies(const std::vector<float>& energies, const RecordingPrintSettings& settings,
                                       bool withWeights);
    // Energies of stream frames [streamBase, streamBase + streamFrames) read
    // onto the catalogue's frames [from, from + count) at `speed` (catalogue
    // frame t is stream frame t / speed), between neighbouring frames.
    static std::vector<float> onCatalogueFrames(const float* energies, int64_t streamBase, int64_t streamFrames,
                                                int bands, double speed, int64_t from, int count);
    // The bands a frame that `settings` makes (2 to 33).
    static int bandCount(const RecordingPrintSettings& settings);
    // Stored form: the words, little-endian. Decoding fails (false) on a
    // size that is not whole words.
    std::vector<uint8_t> encode() const;
    static bool decode(const uint8_t* bytes, size_t size, std::vector<uint32_t>& bits);
};

} // namespace idserver
