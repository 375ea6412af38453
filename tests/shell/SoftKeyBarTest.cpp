/*
 * Checks how the bar at the foot of the screen is painted, by comparing the shared back buffer
 * with the label pictures and the bar's blue. Every drawing starts from white, so a pixel still
 * white afterwards was left alone by the bar.
 */
#include "shell/SoftKeyBar.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

constexpr Color BAR_BLUE = rgb(0, 119, 192);

class SoftKeyBarTest : public AppFixture {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
    // The white area is 320 wide, beyond the client width of 240, so that painting past the right
    // edge would show. The result refers to the live back buffer, so another call changes what an
    // earlier reference sees.
    const Bitmap& drawn()
    {
        appState.backBuffer.fillRect({ 0, 0, 320, 320 }, Brush { rgb(255, 255, 255) });
        appState.softKeyBar->draw(appState.backBuffer);
        return *appState.backBufferBitmap;
    }
};

TEST_F(SoftKeyBarTest, LabelsSitTenPixelsFromEitherEdgeWhateverTheirWidth)
{
    for (int32_t right : { IMG_SOFT_KEY_SELECT, IMG_SOFT_KEY_SHARE_ID, IMG_SOFT_KEY_EXIT }) {
        appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
        appState.softKeyBar->setRightImage(right);
        auto left = loadImageResource(melodexModule(), IMG_SOFT_KEY_BACK);
        auto label = loadImageResource(melodexModule(), right);
        const Bitmap& back = drawn();
        EXPECT_EQ(findDifference(back, *left, 10, 320 - 34), std::nullopt);
        // The left edge depends on the label's width: one 60 pixels wide would start at 170 and
        // end at 230, ten short of the edge.
        EXPECT_EQ(findDifference(back, *label, 240 - 10 - label->width(), 320 - 34), std::nullopt) << right;
        EXPECT_EQ(back.pixel(239, 319), BAR_BLUE);
        EXPECT_EQ(back.pixel(240, 319), rgb(255, 255, 255)) << "only the client width is the bar";
    }
}

TEST_F(SoftKeyBarTest, ALabelWithoutAPictureLeavesItsSideEmpty)
{
    // Neither -1 nor 180 gives a picture here, so rows 286 to 319 must be plain blue, and row 285
    // must still be white.
    appState.softKeyBar->setLeftImage(-1);
    appState.softKeyBar->setRightImage(180);
    const Bitmap& back = drawn();
    for (int32_t y = 320 - 34; y < 320; ++y)
        for (int32_t x = 0; x < 240; ++x)
            ASSERT_EQ(back.pixel(x, y), BAR_BLUE) << x << "," << y;
    EXPECT_EQ(back.pixel(0, 320 - 35), rgb(255, 255, 255));
    EXPECT_EQ(appState.softKeyBar->height(), 34);
}

} // namespace
