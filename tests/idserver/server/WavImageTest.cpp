// The phone's WAV image and ordinary WAV files, good and hostile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageReader.h"
#include "server/WavImageWriter.h"

namespace idserver {
namespace {

// Checks the WAV writer and reader against each other. Synthetic tones go through the writer, or
// through headers built or patched byte by byte here, and the reader's result code and samples are
// compared with what went in. The tests share no state; each builds its own bodies, and the
// helpers return fresh vectors. Expected values rest on fixed byte offsets, so a change to the
// writer's header layout also breaks the tests that patch its output. This helper supplies the
// tone: a sine that stays within half of full scale, so 16-bit conversion never clips.
std::vector<float> ramp(size_t count)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = float(std::sin(double(i) * 0.01)) * 0.5f;
    return out;
}

TEST(WavImageTest, ClientImageHasTheFixedHeaderLayout)
{
    std::vector<uint8_t> image = WavImageWriter::clientImage(ramp(88000));
    // Stops the test on a wrong size, because the checks below read at raw offsets. 4096 header
    // bytes plus 88000 samples of 2 bytes make 180096.
    ASSERT_EQ(image.size(), 180096u);
    auto bytesAt = [&](size_t at, size_t n) {
        return std::vector<uint8_t>(image.begin() + long(at), image.begin() + long(at + n));
    };
    EXPECT_EQ(std::memcmp(image.data(), "RIFF", 4), 0);
    // The size counts what follows the first 8 bytes, 180096 - 8. It is big-endian here, unlike
    // the little-endian fields after it.
    EXPECT_EQ(bytesAt(4, 4), (std::vector<uint8_t> { 0x00, 0x02, 0xBF, 0x78 })); // 180088, big-endian
    EXPECT_EQ(std::memcmp(image.data() + 8, "WAVEfmt ", 8), 0);
    // size 16, PCM, mono, 8000 Hz, 16000 bytes/s, block align 2, bits field 1
    EXPECT_EQ(bytesAt(16, 20),
              (std::vector<uint8_t> { 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 1, 0 }));
    EXPECT_EQ(std::memcmp(image.data() + 36, "PAD ", 4), 0);
    // The padding fills the header up to 4096: its content starts at 44 and runs 4044 bytes to
    // 4088, where the 8-byte data chunk header begins.
    EXPECT_EQ(bytesAt(40, 4), (std::vector<uint8_t> { 0xCC, 0x0F, 0, 0 })); // 4044
    EXPECT_EQ(bytesAt(44, 4044), std::vector<uint8_t>(4044, 0));
    EXPECT_EQ(std::memcmp(image.data() + 4088, "data", 4), 0);
    // The data size is left zero, so a reader cannot take the sample count of this image from that
    // field.
    EXPECT_EQ(bytesAt(4092, 4), std::vector<uint8_t>(4, 0));
}

TEST(WavImageTest, ReadsTheClientImageSamplesFromOffset4096)
{
    std::vector<float> original = ramp(88000);
    std::vector<uint8_t> image = WavImageWriter::clientImage(original);
    // Mark the first and last samples so an off-by-one read would show.
    image[4096] = 0x00;
    image[4097] = 0x40; // 16384 = 0.5
    // The last sample starts at 4096 + 2 * 87999 = 180094.
    image[180094] = 0x00;
    image[180095] = 0xC0; // -16384 = -0.5
    std::vector<float> samples;
    ASSERT_EQ(WavImageReader::read(image.data(), image.size(), samples), RESULT_OK);
    ASSERT_EQ(samples.size(), 88000u);
    EXPECT_FLOAT_EQ(samples.front(), 0.5f);
    EXPECT_FLOAT_EQ(samples.back(), -0.5f);
    // Starts past the first sample and stops short of the last, since both were overwritten above.
    // The tolerance is one 16-bit step.
    for (size_t i = 1000; i < 88000; i += 9999)
        EXPECT_NEAR(samples[i], original[i], 1.0 / 32768) << i;
}

TEST(WavImageTest, ReadsPlainWavFilesAtOtherRatesAndChannelCounts)
{
    struct Case {
        int rate;
        int channels;
    } cases[] = { { 8000, 1 }, { 16000, 2 }, { 44100, 2 }, { 22050, 1 } };
    for (const Case& c : cases) {
        // The writer gets one value per frame whatever the channel count: rate * 3 values must
        // come back as three seconds even in stereo.
        std::vector<uint8_t> wav = WavImageWriter::pcmWav(ramp(size_t(c.rate) * 3), c.rate, c.channels);
        std::vector<float> samples;
        ASSERT_EQ(WavImageReader::read(wav.data(), wav.size(), samples), RESULT_OK) << c.rate;
        // Resampling may round the length, so 50 samples either way are allowed.
        EXPECT_NEAR(double(samples.size()), 3.0 * SAMPLE_RATE, 50) << c.rate;
    }
}

TEST(WavImageTest, RefusesBodiesThatAreNotUsableAudio)
{
    std::vector<uint8_t> good = WavImageWriter::pcmWav(ramp(8000 * 3), 8000, 1);
    // Overwrites bytes in a copy of the good file without changing its length, so each case
    // differs from a readable file in one place. The range must lie inside the file, as nothing
    // here checks it.
    auto edited = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + long(at));
        return copy;
    };
    std::string text = "POST me a song, please";
    // Three seconds of 32-bit float samples at 8 kHz, one of them `odd`.
    auto floatWav = [](float odd) {
        // Six seconds of 16-bit samples take 96000 bytes, the same as three seconds of 32-bit
        // ones, so the sizes in the header stay right once the format fields are replaced.
        std::vector<uint8_t> wav = WavImageWriter::pcmWav(ramp(8000 * 6), 8000, 1);
        const uint8_t format[] = { 3, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 4, 0, 32, 0 }; // float, mono, 8 kHz
        std::copy(std::begin(format), std::end(format), wav.begin() + 20);
        std::fill(wav.begin() + 44, wav.end(), 0);
        // Sample 1000 is well inside the data, so a check of only the first samples would miss it.
        std::memcpy(wav.data() + 44 + 4 * 1000, &odd, 4);
        return wav;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        Result expected;
    } cases[] = {
        { "empty", {}, RESULT_NOT_AUDIO },
        { "text", std::vector<uint8_t>(text.begin(), text.end()), RESULT_NOT_AUDIO },
        { "header only", std::vector<uint8_t>(good.begin(), good.begin() + 44), RESULT_TOO_SHORT },
        { "RIFF but not WAVE", edited(8, { 'A', 'V', 'I', ' ' }), RESULT_NOT_AUDIO },
        { "no format chunk", edited(12, { 'j', 'u', 'n', 'k' }), RESULT_NOT_AUDIO },
        { "zero channels", edited(22, { 0, 0 }), RESULT_NOT_AUDIO },
        { "format chunk larger than the body", edited(16, { 0xFF, 0xFF, 0xFF, 0x7F }), RESULT_NOT_AUDIO },
        { "8-bit samples", edited(32, { 1, 0, 8, 0 }), RESULT_UNSUPPORTED },
        { "compressed (format 2)", edited(20, { 2, 0 }), RESULT_UNSUPPORTED },
        { "1 s of audio", WavImageWriter::pcmWav(ramp(8000), 8000, 1), RESULT_TOO_SHORT },
        { "31 s of audio", WavImageWriter::pcmWav(ramp(8000 * 31), 8000, 1), RESULT_TOO_LONG },
        { "a float sample that is not a number", floatWav(std::nanf("")), RESULT_NOT_AUDIO },
        { "an infinite float sample", floatWav(INFINITY), RESULT_NOT_AUDIO },
        { "a float sample far beyond full scale", floatWav(3e38f), RESULT_NOT_AUDIO },
    };
    std::vector<float> quiet;
    // Shows that the patched header itself is accepted, so the three refusals of float bodies come
    // from the odd sample alone. Both temporaries live until the call ends and have the same size.
    EXPECT_EQ(WavImageReader::read(floatWav(0.5f).data(), floatWav(0.5f).size(), quiet), RESULT_OK) << "the same, sane";
    for (const Case& c : cases) {
        std::vector<float> samples;
        EXPECT_EQ(WavImageReader::read(c.body.data(), c.body.size(), samples), c.expected) << c.what;
        // A refused body must leave no partly decoded samples behind.
        EXPECT_TRUE(samples.empty()) << c.what;
    }
}

// WAVE_FORMAT_EXTENSIBLE, as ffmpeg and other writers use it for float
// samples: the format is the first two bytes of a GUID after the usual
// fields, and the samples are those of that format.
std::vector<uint8_t> extensibleWav(uint16_t subformat, uint16_t bits, const std::vector<uint8_t>& guidTail,
                                   const std::vector<float>& samples)
{
    uint16_t bytes = bits / 8;
    std::vector<uint8_t> wav;
    // Appends the low `size` bytes, lowest first: 0xFFFE becomes FE FF.
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            wav.push_back(uint8_t(value >> (8 * i)));
    };
    auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(uint8_t(text[i]));
    };
    uint32_t dataBytes = uint32_t(samples.size()) * bytes;
    tag("RIFF");
    // The form type, the format chunk with its 8-byte header, and the data chunk with its own. The
    // format chunk's 40 bytes are 16 usual ones, 2 for cbSize and 22 of extension, which holds
    // only if guidTail has 14 bytes.
    put(4 + 8 + 40 + 8 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(40, 4);
    put(0xFFFE, 2);            // WAVE_FORMAT_EXTENSIBLE
    put(1, 2);                 // mono
    put(8000, 4);              // 8 kHz
    put(8000u * bytes, 4);     // bytes a second
    put(bytes, 2);             // block align
    put(bits, 2);              // bits per sample
    put(22, 2);                // cbSize: the extension's bytes
    put(bits, 2);              // valid bits
    put(4, 4);                 // channel mask: front centre
    put(subformat, 2);         // the GUID: its format number...
    for (uint8_t b : guidTail) // ...and the rest
        wav.push_back(b);
    tag("data");
    put(dataBytes, 4);
    for (float v : samples) {
        if (bits == 32) {
            uint32_t raw;
            std::memcpy(&raw, &v, 4);
            put(raw, 4);
        } else {
            // Goes through int16_t to keep the sign in two's complement: -0.5 gives -16383.5,
            // rounded to -16384 and written as 00 C0.
            put(uint16_t(int16_t(std::lround(v * 32767))), 2);
        }
    }
    return wav;
}

TEST(WavImageTest, ReadsTheExtensibleFormatOfFloatAndPcmSamples)
{
    const std::vector<uint8_t> tail
        = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    std::vector<uint8_t> otherFamily = tail;
    // Only the last byte differs and the format number stays 3, so a reader that looks at the
    // number alone would wrongly accept it.
    otherFamily[13] = 0x72;
    std::vector<float> original = ramp(8000 * 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        Result expected;
    } cases[] = {
        { "float", extensibleWav(3, 32, tail, original), RESULT_OK },
        { "16-bit PCM", extensibleWav(1, 16, tail, original), RESULT_OK },
        { "ADPCM (format 2)", extensibleWav(2, 16, tail, original), RESULT_UNSUPPORTED },
        { "a GUID of another family", extensibleWav(3, 32, otherFamily, original), RESULT_UNSUPPORTED },
    };
    for (const Case& c : cases) {
        std::vector<float> samples;
        ASSERT_EQ(WavImageReader::read(c.body.data(), c.body.size(), samples), c.expected) << c.what;
        if (c.expected != RESULT_OK)
            continue;
        ASSERT_EQ(samples.size(), original.size()) << c.what;
        for (size_t i = 500; i < original.size(); i += 4001)
            EXPECT_NEAR(samples[i], original[i], 1e-3) << c.what << " at " << i;
    }
    // The extension cut short: the GUID is not all there.
    std::vector<uint8_t> cut = extensibleWav(3, 32, tail, original);
    // 24 bytes hold the fields up to the channel mask, so the chunk ends at offset 44, exactly
    // where the GUID would start.
    cut[16] = 24; // fmt chunk of 24 bytes, cbSize 22 claimed
    std::vector<float> samples;
    EXPECT_EQ(WavImageReader::read(cut.data(), cut.size(), samples), RESULT_NOT_AUDIO);
}

// Two seconds is the shortest recording taken and thirty the longest, to the
// sample, at any rate.
TEST(WavImageTest, TheShortestAndLongestRecordingsAreTakenToTheSample)
{
    // The limits must be applied to the file's own frames. 1323001 frames at 44100 Hz come to
    // 240000.18 at 8000 Hz, which cut to a whole number would pass as exactly thirty seconds.
    struct Case {
        size_t frames;
        int rate;
        Result expected;
    } cases[] = {
        { 16000, 8000, RESULT_OK },         { 15999, 8000, RESULT_TOO_SHORT },   { 88200, 44100, RESULT_OK },
        { 88199, 44100, RESULT_TOO_SHORT }, { 240000, 8000, RESULT_OK },         { 240001, 8000, RESULT_TOO_LONG },
        { 1323000, 44100, RESULT_OK },      { 1323001, 44100, RESULT_TOO_LONG },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> wav = WavImageWriter::pcmWav(ramp(c.frames), c.rate, 1);
        std::vector<float> samples;
        EXPECT_EQ(WavImageReader::read(wav.data(), wav.size(), samples), c.expected) << c.frames << " at " << c.rate;
        if (c.expected == RESULT_OK) {
            // Multiplies before dividing so that the integer division loses nothing early: 88200 *
            // 8000 / 44100 = 16000.
            EXPECT_EQ(samples.size(), c.rate == SAMPLE_RATE ? c.frames : c.frames * SAMPLE_RATE / size_t(c.rate));
        }
    }
}

} // namespace
} // namespace idserver
