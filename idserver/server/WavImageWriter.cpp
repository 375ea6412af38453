/*
 * Builds WAV images in memory: each writer sizes a zero-filled buffer first, then puts header
 * fields and samples at computed byte offsets, so whatever is not written stays zero. All of them
 * share one format chunk and one conversion from float to 16-bit, and differ in the header layout
 * and in how samples map to frames.
 */
#include "server/WavImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace idserver {

namespace {
// Low byte first, whatever the machine's own order. Nothing is checked here: `out` must already
// hold at + 2 bytes.
void put16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}
void putTag(std::vector<uint8_t>& out, size_t at, const char* tag)
{
    std::memcpy(&out[at], tag, 4);
}

// The upper bound is one step below 1, because 1.0 * 32768 = 32768 does not fit an int16_t; -1
// gives -32768 and 0.5 gives 16384.
int16_t toPcm(float value)
{
    return int16_t(std::lround(std::clamp(value, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

// The format chunk body, offsets relative to the chunk's start at 12.
void putFormat(std::vector<uint8_t>& out, int rate, int channels, int bitsField)
{
    putTag(out, 12, "fmt ");
    put32(out, 16, 16);
    put16(out, 20, 1);
    put16(out, 22, uint32_t(channels));
    put32(out, 24, uint32_t(rate));
    // Bytes per second, with bytes per frame below: 44100 Hz in stereo gives 176400 and 4.
    put32(out, 28, uint32_t(rate * channels * 2));
    put16(out, 32, uint32_t(channels * 2));
    put16(out, 34, uint32_t(bitsField));
}
} // namespace

std::vector<uint8_t> WavImageWriter::clientImage(const std::vector<float>& samples)
{
    std::vector<uint8_t> out(CLIENT_IMAGE_BYTES, 0);
    uint32_t riffSize = uint32_t(CLIENT_IMAGE_BYTES - 8);
    putTag(out, 0, "RIFF");
    out[4] = uint8_t(riffSize >> 24);
    out[5] = uint8_t(riffSize >> 16);
    out[6] = uint8_t(riffSize >> 8);
    out[7] = uint8_t(riffSize);
    putTag(out, 8, "WAVE");
    putFormat(out, 8000, 1, 1);
    putTag(out, 36, "PAD ");
    // 4096 - 44 - 8 = 4044 bytes of padding, which start at 44 and end at 4088; the data chunk's
    // 8-byte header then fills the block up to 4096.
    put32(out, 40, uint32_t(CLIENT_HEADER_BYTES - 44 - 8));
    putTag(out, 4088, "data");
    for (size_t i = 0; i < CLIENT_SAMPLES && i < samples.size(); ++i) {
        put16(out, CLIENT_HEADER_BYTES + 2 * i, uint16_t(toPcm(samples[i])));
    }
    return out;
}

std::vector<uint8_t> WavImageWriter::pcmWav(const std::vector<float>& samples, int rate, int channels)
{
    size_t dataBytes = samples.size() * size_t(channels) * 2;
    std::vector<uint8_t> out(44 + dataBytes, 0);
    putTag(out, 0, "RIFF");
    put32(out, 4, uint32_t(36 + dataBytes));
    putTag(out, 8, "WAVE");
    putFormat(out, rate, channels, 16);
    putTag(out, 36, "data");
    put32(out, 40, uint32_t(dataBytes));
    for (size_t i = 0; i < samples.size(); ++i) {
        for (int c = 0; c < channels; ++c)
            put16(out, 44 + (i * size_t(channels) + size_t(c)) * 2, uint16_t(toPcm(samples[i])));
    }
    return out;
}

std::vector<uint8_t> WavImageWriter::interleavedWav(const std::vector<float>& samples, int rate, int channels)
{
    // The samples already count every channel, so `channels` goes into the header only and does
    // not multiply the size.
    size_t dataBytes = samples.size() * 2;
    std::vector<uint8_t> out(44 + dataBytes, 0);
    putTag(out, 0, "RIFF");
    put32(out, 4, uint32_t(36 + dataBytes));
    putTag(out, 8, "WAVE");
    putFormat(out, rate, channels, 16);
    putTag(out, 36, "data");
    put32(out, 40, uint32_t(dataBytes));
    for (size_t i = 0; i < samples.size(); ++i)
        put16(out, 44 + i * 2, uint16_t(toPcm(samples[i])));
    return out;
}

} // namespace idserver
