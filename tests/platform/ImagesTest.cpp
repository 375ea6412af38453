#include "platform/Images.h"
#include "resources/Programs.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ImagesTest, EveryPictureOfTheProgramLoadsAtItsSize)
{
    struct Picture {
        int32_t id, width, height;
    };
    const Picture pictures[] = {
        { 110, 240, 160 }, { 113, 320, 46 }, { 118, 240, 150 }, { 120, 320, 63 }, { 122, 320, 63 }, { 124, 240, 120 },
        { 125, 220, 100 }, { 127, 88, 88 },  { 128, 87, 22 },   { 129, 87, 22 },  { 130, 87, 22 },  { 131, 87, 21 },
        { 132, 87, 21 },   { 133, 87, 22 },  { 134, 87, 22 },   { 135, 87, 23 },  { 136, 87, 23 },  { 137, 87, 22 },
        { 138, 87, 22 },   { 139, 320, 46 }, { 142, 156, 63 },  { 143, 140, 30 }, { 144, 320, 46 }, { 145, 320, 46 },
        { 161, 46, 34 },   { 162, 64, 34 },  { 163, 64, 34 },   { 164, 54, 34 },  { 165, 73, 34 },  { 166, 37, 34 },
        { 167, 38, 34 },   { 175, 73, 51 },  { 176, 172, 45 },  { 177, 60, 23 },  { 178, 202, 41 }, { 114, 165, 35 },
        { 115, 165, 35 },  { 116, 165, 35 }, { 117, 165, 35 },  { 171, 165, 35 }, { 172, 165, 35 }, { 173, 165, 35 },
        { 174, 165, 35 },
    };
    for (const auto& p : pictures) {
        auto bitmap = loadImageResource(melodexModule(), p.id);
        ASSERT_TRUE(bitmap) << p.id;
        EXPECT_EQ(bitmap->width(), p.width) << p.id;
        EXPECT_EQ(bitmap->height(), p.height) << p.id;
    }
    EXPECT_FALSE(loadImageResource(melodexModule(), -1));
    EXPECT_FALSE(loadImageResource(melodexModule(), 180));
}

TEST(ImagesTest, BrokenGifsGiveNoBitmap)
{
    auto picture = melodexModule().image(166);
    ASSERT_GT(picture.size(), 20u);
    std::vector<unsigned char> truncated(picture.begin(), picture.begin() + 20);
    std::vector<unsigned char> badHeader(picture.begin(), picture.end());
    badHeader[0] = 'X';
    const std::vector<std::vector<unsigned char>> cases = {
        {}, { 'G', 'I', 'F' }, { 'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0 }, truncated, badHeader,
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(decodeGif(bytes)) << bytes.size() << " bytes";
}

TEST(ImagesTest, StringsAreLoadedByNumber)
{
    EXPECT_EQ(melodexModule().loadString(1), u"Melodex");
    EXPECT_EQ(melodexModule().loadString(2), u"MELODEX");
    EXPECT_EQ(hopgateModule().loadString(1), u"ZKV_Help");
    EXPECT_FALSE(hopgateModule().loadString(166));
    auto subscription = melodexModule().loadString(5);
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->find(u"@MELODEX"), std::u16string::npos) << "the build fills in the address";
}

} // namespace
