// The two cues are played straight from the program's resources by a player
// that only takes 8000 Hz, 16-bit mono PCM in a plain RIFF/WAVE file.
#include "ResourceFiles.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

using resources_test::readBytes;
using resources_test::resourcesDir;

namespace {

// Builds the value from its highest byte down, so the bytes 0x40 0x1F give 0x1F40, which is 8000.
// Reading past the end throws through at().
std::uint32_t little(const std::vector<std::uint8_t>& b, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | b.at(at + i);
    return value;
}

// There is no range check here: the caller makes sure that four bytes remain.
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::string(b.begin() + at, b.begin() + at + 4);
}

} // namespace

TEST(Sounds, FolderHoldsOnlyTheNamedSounds)
{
    std::set<std::string> named, present;
    for (const NumberedResource& sound : MELODEX_SOUNDS)
        named.insert(std::to_string(sound.id) + ".wav");
    for (const auto& entry : std::filesystem::directory_iterator(resourcesDir() / "melodex" / "sounds"))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, named);
}

TEST(Sounds, ArePcmCuesOfTheirLength)
{
    struct Case {
        int id;
        int samples;
    };
    // At 8000 samples a second these last one second and half a second.
    for (const Case& c : { Case { SND_LISTENING, 8000 }, Case { SND_ANALYZING, 4000 } }) {
        SCOPED_TRACE("WAVE " + std::to_string(c.id));
        std::vector<std::uint8_t> b
            = readBytes(resourcesDir() / "melodex" / "sounds" / (std::to_string(c.id) + ".wav"));
        // The RIFF header takes 12 bytes, a 16-byte format chunk with its header 24, and the data
        // header 8. A missing file reads as empty and fails here.
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ(tag(b, 0), "RIFF");
        // The RIFF size leaves out its own field and the tag before it, 8 bytes together.
        EXPECT_EQ(little(b, 4, 4), b.size() - 8);
        EXPECT_EQ(tag(b, 8), "WAVE");

        // Walk the chunks; the format must come before the samples.
        std::size_t at = 12, dataAt = 0, dataBytes = 0;
        bool formatSeen = false;
        // Zero in dataAt means not found yet, since data can't start before byte 20. The walk ends
        // at the data chunk, so a format chunk after it stays unseen.
        while (at + 8 <= b.size() && !dataAt) {
            std::string id = tag(b, at);
            std::uint32_t length = little(b, at + 4, 4);
            if (id == "fmt ") {
                formatSeen = true;
                ASSERT_GE(length, 16u);
                EXPECT_EQ(little(b, at + 8, 2), 1u) << "PCM";
                EXPECT_EQ(little(b, at + 10, 2), 1u) << "channels";
                EXPECT_EQ(little(b, at + 12, 4), 8000u) << "sample rate";
                EXPECT_EQ(little(b, at + 16, 4), 16000u) << "bytes per second";
                EXPECT_EQ(little(b, at + 20, 2), 2u) << "block align";
                EXPECT_EQ(little(b, at + 22, 2), 16u) << "bits per sample";
            } else if (id == "data") {
                dataAt = at + 8;
                dataBytes = length;
            }
            // Chunks are padded to an even length: one of 5 bytes moves the walk on by 8 + 5 + 1 =
            // 14.
            at += 8 + length + (length & 1);
        }
        ASSERT_TRUE(formatSeen);
        ASSERT_NE(dataAt, 0u);
        ASSERT_EQ(dataBytes, static_cast<std::size_t>(c.samples) * 2);
        // The declared length could exceed the file, so this must hold before the samples are
        // read.
        ASSERT_LE(dataAt + dataBytes, b.size());

        int peak = 0;
        // The 16-bit cast restores the sign, so 0xFFFF counts as -1. A sample of -32768 gives
        // 32768 and fails the clipping limit.
        for (int i = 0; i < c.samples; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(little(b, dataAt + 2 * i, 2)))));
        EXPECT_GT(peak, 3000) << "audible";
        EXPECT_LT(peak, 32767) << "not clipped";
        // Faded in and out: no click at either end.
        auto sample = [&](int i) { return std::abs(static_cast<std::int16_t>(little(b, dataAt + 2 * i, 2))); };
        // 200 is under one percent of full scale.
        EXPECT_LT(sample(0), 200);
        EXPECT_LT(sample(c.samples - 1), 200);
    }
}
