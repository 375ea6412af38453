#include "server/WavImageReader.h"

#include <cmath>
#include <cstring>

#include "fingerprint/Resampler.h"

namespace idserver {

namespace {
constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
// The format named by a GUID after the usual fields (the first two bytes of
// the GUID are the format's number). Writers use it for float and for more
// than two channels or 16 bits.
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The rest of the GUID of every format that has a number: 0000xxxx-0000-
// 0010-8000-00AA00389B71.
constexpr uint8_t GUID_TAIL[14]
    = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bytesPerSample = 0;
};

bool parseFormat(const uint8_t* p, uint32_t size, Format& format)
{
    if (size < 16)
        return false;
    format.tag = le16(p);
    format.channels = le16(p + 2);
    format.rate = le32(p + 4);
    uint16_t blockAlign = le16(p + 12);
    uint16_t bits = le16(p + 14);
    if (format.channels == 0 || blockAlign == 0 || blockAlign % format.channels != 0)
        return false;
    // The block align is the reliable figure; the bits field is only a hint.
    format.bytesPerSample = uint16_t(blockAlign / format.channels);
    if (bits != 8u * format.bytesPerSample && bits != 1)
        return false;
    if (format.tag == FORMAT_EXTENSIBLE) {
        // cbSize (22), valid bits, channel mask, then the GUID.
        if (size < 40 || le16(p + 16) < 22)
            return false;
        // A GUID of another family is a format we do not know: kept as the
        // extensible tag, it is refused as unsupported below.
        if (std::memcmp(p + 26, GUID_TAIL, sizeof GUID_TAIL) == 0)
            format.tag = le16(p + 24);
    }
    return true;
}

constexpr float MAX_FLOAT_SAMPLE = 1e6f;

float sampleAt(const uint8_t* p, const Format& format)
{
    if (format.tag == FORMAT_FLOAT) {
        float value;
        // Copied byte by byte because the sample may lie at an address not aligned for a float.
        std::memcpy(&value, p, 4);
        return value;
    }
    // The cast brings back the sign, and the division maps samples to -1 up to just under 1: 16384
    // becomes 0.5.
    return float(int16_t(le16(p))) / 32768.0f;
}
} // namespace

Result WavImageReader::read(const uint8_t* data, size_t size, std::vector<float>& samples)
{
    samples.clear();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return RESULT_NOT_AUDIO;
    }
    Format format;
    bool haveFormat = false;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    size_t at = 12;
    while (at + 8 <= size && !body) {
        const uint8_t* chunk = data + at;
        uint32_t chunkSize = le32(chunk + 4);
        size_t available = size - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize > available || !parseFormat(chunk + 8, chunkSize, format))
                return RESULT_NOT_AUDIO;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            body = chunk + 8;
            // A length of 0, or one that runs past the end, is taken as all the bytes left, so a
            // recording cut short can still be read.
            bodySize = (chunkSize == 0 || chunkSize > available) ? available : chunkSize;
            break;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size_t(chunkSize) + (chunkSize & 1);
    }
    // The walk stops at the sound data, so a format chunk placed after it does not count.
    if (!haveFormat || !body)
        return RESULT_NOT_AUDIO;
    bool pcm16 = format.tag == FORMAT_PCM && format.bytesPerSample == 2;
    bool float32 = format.tag == FORMAT_FLOAT && format.bytesPerSample == 4;
    if (!pcm16 && !float32)
        return RESULT_UNSUPPORTED;
    if (format.rate < 4000 || format.rate > 192000)
        return RESULT_UNSUPPORTED;

    size_t frameBytes = size_t(format.bytesPerSample) * format.channels;
    // Trailing bytes short of a whole frame are dropped, which keeps the sample reads below inside
    // the body.
    size_t frames = bodySize / frameBytes;
    double seconds = double(frames) / format.rate;
    if (seconds < MIN_SECONDS)
        return RESULT_TOO_SHORT;
    if (seconds > MAX_SECONDS)
        return RESULT_TOO_LONG;

    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        // A NaN in one channel makes the whole sum NaN, and the negated comparison below is true
        // for it.
        for (int c = 0; c < format.channels; ++c) {
            sum += sampleAt(body + i * frameBytes + size_t(c) * format.bytesPerSample, format);
        }
        // Float samples are full scale at 1, but the bytes may say anything:
        // one that is not a number, or so large that filtering overflows,
        // would turn the whole spectrogram into nonsense, so such a body is
        // not audio. Loud but real audio stays far below the bound.
        if (!(std::fabs(sum) <= MAX_FLOAT_SAMPLE * float(format.channels)))
            return RESULT_NOT_AUDIO;
        mono[i] = sum / float(format.channels);
    }
    samples = Resampler::toServiceRate(mono, format.rate);
    return RESULT_OK;
}

} // namespace idserver
