#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace idserver {

// Writes WAV images: the phone client's fixed layout (for clips made by the
// demo and for tests of the reader) and ordinary PCM WAV files.
class WavImageWriter {
public:
    static constexpr size_t CLIENT_HEADER_BYTES = 4096;
    static constexpr size_t CLIENT_SAMPLES = 88000; // 11 s at 8000 Hz
    static constexpr size_t CLIENT_IMAGE_BYTES = CLIENT_HEADER_BYTES + 2 * CLIENT_SAMPLES;

    // 8 kHz samples, cut or padded with silence to 11 s, behind the client's
    // 4096-byte header: RIFF size stored big-endian, bits field 1, a "PAD "
    // chunk of zeros, then a data chunk whose size is left at 0.
    static std::vector<uint8_t> clientImage(const std::vector<float>& samples);
    // A canonical 44-byte-header PCM WAV, 16-bit; `channels` copies of the signal.
    static std::vector<uint8_t> pcmWav(const std::vector<float>& samples, int rate, int channels);
    // The same of samples already interleaved, `channels` to a frame.
    static std::vector<uint8_t> interleavedWav(const std::vector<float>& samples, int rate, int channels);
};

} // namespace idserver
