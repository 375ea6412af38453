/*
 * Checks the pictures and strings built into the program modules: listed pictures decode to their
 * recorded sizes, unknown numbers give nothing, and damaged GIF data gives no bitmap.
 */
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ImagesTest, EveryPictureOfTheProgramLoadsAtItsSize)
{
    for (const PictureResource& p : MELODEX_PICTURES) {
        auto bitmap = loadImageResource(melodexModule(), p.id);
        ASSERT_TRUE(bitmap) << p.name;
        EXPECT_EQ(bitmap->width(), p.width) << p.name;
        EXPECT_EQ(bitmap->height(), p.height) << p.name;
    }
    EXPECT_FALSE(loadImageResource(melodexModule(), -1));
    EXPECT_FALSE(loadImageResource(melodexModule(), 180));
}

TEST(ImagesTest, BrokenGifsGiveNoBitmap)
{
    auto picture = melodexModule().image(IMG_SOFT_KEY_OK);
    // The truncated copy below reads 20 bytes, so stop here if the picture is shorter.
    ASSERT_GT(picture.size(), 20u);
    std::vector<unsigned char> truncated(picture.begin(), picture.begin() + 20);
    std::vector<unsigned char> badHeader(picture.begin(), picture.end());
    badHeader[0] = 'X';
    // The third entry is a complete 13-byte start of a GIF, signature and screen descriptor, but
    // its screen is 0 x 0 and no frame follows.
    const std::vector<std::vector<unsigned char>> cases = {
        {}, { 'G', 'I', 'F' }, { 'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0 }, truncated, badHeader,
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(decodeGif(bytes)) << bytes.size() << " bytes";
}

TEST(ImagesTest, StringsAreLoadedByNumber)
{
    EXPECT_EQ(melodexModule().loadString(STR_WINDOW_TITLE), u"Melodex");
    EXPECT_EQ(melodexModule().loadString(STR_WINDOW_CLASS), u"MELODEX");
    EXPECT_EQ(hopgateModule().loadString(STR_HOPGATE_TITLE), u"ZKV_Help");
    EXPECT_FALSE(hopgateModule().loadString(166));
    auto subscription = melodexModule().loadString(STR_HELP_SUBSCRIPTION);
    ASSERT_TRUE(subscription);
    // A placeholder still present in the text would mean that the build had not replaced it.
    EXPECT_EQ(subscription->find(u"@MELODEX"), std::u16string::npos) << "the build fills in the address";
}

} // namespace
