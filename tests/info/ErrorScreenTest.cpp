/*
 * Runs the application with scripted key presses and compares the rendered error screens with
 * bitmaps from the program's resources. SetUp starts the application and advances it by 3000
 * before a test takes over. A test then switches to an error screen, pumps so that the frame is
 * painted, and calls expectComposedScreen, which derives its positions from the frame's size and
 * so serves both portrait and landscape fixtures.
 */
#include "info/ErrorScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

constexpr Color BAR_BLUE = rgb(0, 119, 192);

class ErrorScreenTest : public AppFixture {
protected:
    explicit ErrorScreenTest(int32_t width = 240, int32_t height = 320)
        : AppFixture(width, height)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
    }
    // The cast is unchecked, so id must belong to a screen that really is an ErrorScreen; here
    // that is SCREEN_ERROR or SCREEN_RECORD_ERROR.
    ErrorScreen& errorScreen(ScreenId id) { return *static_cast<ErrorScreen*>(appState.screens[id].get()); }
    void expectComposedScreen()
    {
        int32_t w = frame().width(), h = frame().height();
        auto banner = loadImageResource(melodexModule(), IMG_PRODUCT_BANNER);
        auto picture = loadImageResource(melodexModule(), IMG_ID_PROBLEM);
        auto ok = loadImageResource(melodexModule(), IMG_SOFT_KEY_OK);
        // On a 240 wide display this x is -40, so the banner starts left of the frame; at 320 it
        // is 0.
        EXPECT_EQ(findDifference(frame(), *banner, w / 2 - 160, 0), std::nullopt);
        EXPECT_EQ(findDifference(frame(), *picture, w / 2 - 110, h / 2 - 50), std::nullopt);
        EXPECT_EQ(findDifference(frame(), *ok, 10, h - 34), std::nullopt);
        // The bar: 34 rows of blue across the whole width, its right side empty.
        for (int32_t x : { 0, 9, w / 2, w - 1 })
            EXPECT_EQ(frame().pixel(x, h - 34), BAR_BLUE) << x;
        // Pins the bar's top edge: a bar taller than 34 rows would satisfy the other checks.
        EXPECT_NE(frame().pixel(w / 2, h - 35), BAR_BLUE);
        for (int32_t y = h - 34; y < h; ++y)
            for (int32_t x = 10 + 37; x < w; ++x)
                ASSERT_EQ(frame().pixel(x, y), BAR_BLUE) << x << "," << y;
    }
};

TEST_F(ErrorScreenTest, ShowsBannerPictureAndOkOnTheBar)
{
    switchScreen(SCREEN_ERROR);
    pump();
    expectComposedScreen();
}

TEST_F(ErrorScreenTest, OnlyTheLeftSoftKeyLeadsAwayToTheMainMenu)
{
    // Puts an entry on the navigation stack, so that a key which popped or pushed would show in
    // the final popScreen.
    pushScreen(SCREEN_RESULTS);
    switchScreen(SCREEN_RECORD_ERROR);
    for (uint32_t key : { VK_RETURN, VK_ESCAPE, VK_BACK, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_F2 }) {
        press(key);
        EXPECT_EQ(screen(), SCREEN_RECORD_ERROR) << key;
    }
    press(VK_F1);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
    EXPECT_EQ(popScreen(), SCREEN_RESULTS) << "the stack is left as it was";
}

TEST_F(ErrorScreenTest, EachInstanceKeepsItsOwnMessage)
{
    switchScreen(SCREEN_ERROR);
    errorScreen(SCREEN_ERROR).setMessage(u"Error sending recording to the server!");
    // A second failure while the screen is current only replaces the text.
    switchScreen(SCREEN_ERROR);
    errorScreen(SCREEN_ERROR).setMessage(u"second");
    EXPECT_EQ(errorScreen(SCREEN_ERROR).message(), u"second");

    switchScreen(SCREEN_RECORD_ERROR);
    EXPECT_NE(&errorScreen(SCREEN_RECORD_ERROR), &errorScreen(SCREEN_ERROR));
    EXPECT_EQ(errorScreen(SCREEN_RECORD_ERROR).message(), std::nullopt);

    // Far over the limit, so the stored text must come back cut to MESSAGE_CAPACITY.
    errorScreen(SCREEN_RECORD_ERROR).setMessage(std::u16string(5000, u'x'));
    EXPECT_EQ(errorScreen(SCREEN_RECORD_ERROR).message()->size(), ErrorScreen::MESSAGE_CAPACITY);
}

class LandscapeErrorScreenTest : public ErrorScreenTest {
protected:
    LandscapeErrorScreenTest()
        : ErrorScreenTest(320, 240)
    {
    }
};

TEST_F(LandscapeErrorScreenTest, TheLayoutFollowsTheDisplay)
{
    switchScreen(SCREEN_ERROR);
    pump();
    expectComposedScreen();
}

} // namespace
