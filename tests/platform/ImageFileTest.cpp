#include "platform/Images.h"
#include "support/TestDevice.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace platform;
using namespace testing_support;

namespace {

std::string asString(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Lossy compression moves colours a little; a quarter is recognised when every
// channel lies within this distance.
bool near(Color a, Color b)
{
    return std::abs(redOf(a) - redOf(b)) < 24 && std::abs(greenOf(a) - greenOf(b)) < 24
        && std::abs(blueOf(a) - blueOf(b)) < 24;
}

void expectQuarters(const Bitmap& bitmap, int32_t width, int32_t height)
{
    ASSERT_EQ(bitmap.width(), width);
    ASSERT_EQ(bitmap.height(), height);
    EXPECT_TRUE(near(bitmap.pixel(2, 2), rgb(255, 0, 0)));
    EXPECT_TRUE(near(bitmap.pixel(width - 3, 2), rgb(0, 255, 0)));
    EXPECT_TRUE(near(bitmap.pixel(2, height - 3), rgb(0, 0, 255)));
    EXPECT_TRUE(near(bitmap.pixel(width - 3, height - 3), rgb(255, 255, 255)));
}

class ImageFileTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, const std::string& content)
    {
        auto path = folder.path() / name;
        writeFile(path, content);
        return path;
    }
    TemporaryFolder folder;
};

TEST_F(ImageFileTest, EachFormatLoadsAtItsNaturalSizeWhateverTheFileIsCalled)
{
    Bitmap picture = quarters(40, 24);
    // Album-art services send all three formats, whatever the name says.
    expectQuarters(*loadImageFile(file("1.jpg", asString(jpegBytes(picture)))), 40, 24);
    expectQuarters(*loadImageFile(file("2.jpg", asString(pngBytes(picture)))), 40, 24);
    auto gif = loadImageFile(file("3.jpg", asString(gifBytes(12, 10, 12, 10, rgb(10, 200, 30)))));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->width(), 12);
    EXPECT_EQ(gif->height(), 10);
    EXPECT_EQ(gif->pixel(0, 0), rgb(10, 200, 30));
    EXPECT_EQ(gif->pixel(11, 9), rgb(10, 200, 30));
}

TEST_F(ImageFileTest, AGifFrameSmallerThanItsScreenLeavesTheBackground)
{
    auto gif = decodeGif(gifBytes(8, 8, 4, 4, rgb(200, 0, 0)));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->pixel(3, 3), rgb(200, 0, 0));
    EXPECT_EQ(gif->pixel(4, 4), rgb(0, 0, 0));
}

TEST_F(ImageFileTest, NoFileNoPictureAndNoSignatureGiveNone)
{
    EXPECT_FALSE(loadImageFile(folder.path() / "missing.jpg"));
    EXPECT_FALSE(loadImageFile(folder.path()));
    EXPECT_FALSE(loadImageFile(file("empty.jpg", "")));
    EXPECT_FALSE(loadImageFile(file("text.jpg", "<html>404 not found</html>")));
    EXPECT_FALSE(loadImageFile(file("big.jpg", std::string(MAX_IMAGE_FILE_BYTES + 1, '\xFF'))));
}

// Every cut of a good file inside its header, tables or picture data (what
// follows the picture data, such as the end marker of a PNG, may be missing)
// must give none, never a partial picture or a crash.
TEST_F(ImageFileTest, TruncatedFilesGiveNone)
{
    Bitmap picture = quarters(64, 48);
    const std::pair<const char*, std::vector<unsigned char>> files[] = {
        { "jpeg", jpegBytes(picture) },
        { "png", pngBytes(picture) },
        { "gif", gifBytes(30, 20, 30, 20, rgb(1, 2, 3)) },
    };
    for (const auto& [format, bytes] : files) {
        ASSERT_TRUE(decodeImage(bytes)) << format;
        for (size_t length : { size_t(1), size_t(4), size_t(10), size_t(30), bytes.size() / 2, bytes.size() - 14 }) {
            std::span<const unsigned char> cut(bytes.data(), length);
            EXPECT_FALSE(decodeImage(cut)) << format << " cut to " << length << " bytes";
        }
    }
}

// Headers that claim a picture beyond MAX_IMAGE_PIXELS are refused before
// anything of that size is allocated (under AddressSanitizer an attempt to
// allocate gigabytes would fail the test).
TEST_F(ImageFileTest, HugeClaimedSizesGiveNone)
{
    // A GIF screen of 65535 x 65535 around a 1 x 1 frame: a few dozen bytes.
    auto hugeScreen = gifBytes(65535, 65535, 1, 1, rgb(1, 2, 3));
    // A 16 x 16 screen whose frame claims 65535 x 65535 (bytes 24 to 27).
    auto hugeFrame = gifBytes(16, 16, 16, 16, rgb(1, 2, 3));
    hugeFrame[24] = hugeFrame[25] = hugeFrame[26] = hugeFrame[27] = 0xFF;
    // A JPEG whose start-of-frame says 60000 x 60000.
    auto hugeJpeg = jpegBytes(quarters(16, 16));
    for (size_t i = 2; i + 8 < hugeJpeg.size(); ++i)
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0xEA; // height, then width: 0xEA60 = 60000
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0x60;
            break;
        }
    // A PNG whose header says 3000 x 3000 (its checksum made right, so only
    // the size is wrong).
    auto hugePng = pngBytes(quarters(16, 16));
    hugePng[18] = hugePng[22] = 0x0B; // 0x0BB8 = 3000, big-endian at 16 and 20
    hugePng[19] = hugePng[23] = 0xB8;
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 12; i < 29; ++i) { // the chunk type and its 13 bytes of data
        crc ^= hugePng[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int k = 0; k < 4; ++k)
        hugePng[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));

    const std::pair<const char*, std::vector<unsigned char>> files[]
        = { { "gif screen", hugeScreen }, { "gif frame", hugeFrame }, { "jpeg", hugeJpeg }, { "png", hugePng } };
    for (const auto& [what, bytes] : files)
        EXPECT_FALSE(decodeImage(bytes)) << what;
    EXPECT_FALSE(loadImageFile(file("huge.gif", asString(hugeScreen))));
}

TEST_F(ImageFileTest, ACorruptScanGivesNone)
{
    auto bytes = jpegBytes(quarters(64, 64));
    // Overwrite the middle of the entropy-coded data with markers that may not stand there.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = (i % 2) ? 0xD9 : 0xFF;
    EXPECT_FALSE(decodeImage(bytes));
}

} // namespace
