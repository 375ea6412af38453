/*
 * Starts the program on a test device, drives its main menu with key presses and judges the result
 * by the highlighted index, the drawn pixels and the screen that comes up. The portrait fixture
 * lets the splash run out first, so its tests begin on the menu with item 0 highlighted. Screens
 * the menu leads to are replaced by a plain coloured one where a test has to see which was chosen.
 * The landscape fixture does not share that set-up, so its test starts the program itself.
 */
#include "app/MainMenuScreen.h"
#include "app/ScreenTable.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

// Stands in for the screens the menu leads to, whether or not the program has
// them yet, so that choosing an item always shows something to look for.
class StandInScreen : public MelodexScreen {
public:
    static constexpr Color COLOUR = rgb(255, 0, 255);
    using MelodexScreen::MelodexScreen;
    void paint(PaintStruct& paint, const Rect& r) override { paint.dc.fillRect(r, Brush { COLOUR }); }
};

// The menu's own id falls through to the real table, which menu() relies on.
ScreenFactory withStandIns(ScreenId id)
{
    if (id == SCREEN_LISTENING || id == SCREEN_MANAGE || id == SCREEN_HELP)
        return [](const Module& instance, Window& window) -> std::unique_ptr<MelodexScreen> {
            return std::make_unique<StandInScreen>(instance, window);
        };
    return screenFactory(id);
}

class MainMenuTest : public AppFixture {
protected:
    // The splash gives way after 3000 ms. A failed ASSERT here also keeps the test body from
    // running, so menu() is not called without a menu.
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
        ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    }
    // The cast is unchecked: the slot must hold the real MainMenuScreen.
    MainMenuScreen& menu() { return *static_cast<MainMenuScreen*>(appState.screens[SCREEN_MAIN_MENU].get()); }
};

TEST_F(MainMenuTest, TheHighlightWrapsBothWays)
{
    // The cases run on from one another, so their order matters: 0 goes up to 3, down to 0, down
    // twice to 2, then down twice past 3 to 0.
    const std::pair<std::vector<uint32_t>, int32_t> cases[] = {
        { { VK_UP }, 3 },
        { { VK_DOWN }, 0 }, // from 3, down wraps to 0
        { { VK_DOWN, VK_DOWN }, 2 },
        { { VK_DOWN, VK_DOWN }, 0 },
    };
    for (const auto& [keys, expected] : cases) {
        for (uint32_t key : keys)
            press(key);
        EXPECT_EQ(menu().selected(), expected);
    }
}

TEST_F(MainMenuTest, TheHighlightedItemIsDrawnHighlighted)
{
    press(VK_DOWN);
    auto banner = loadImageResource(melodexModule(), IMG_PRODUCT_BANNER);
    auto plain = loadImageResource(melodexModule(), IMG_MENU_ID_SONG);
    auto highlighted = loadImageResource(melodexModule(), IMG_MENU_MANAGE_IDS_HIGHLIGHTED);
    ASSERT_TRUE(banner && plain && highlighted);
    // The banner is centred at the top; the items are centred below it.
    EXPECT_EQ(findDifference(frame(), *banner, 120 - 160, 0), std::nullopt);
    // Integer division gives x = 120 - 82 = 38 and y0 = 46 + 137 - 70 = 113, for four items of 35
    // rows; the second item is then at 148.
    int32_t x = 120 - 165 / 2;
    int32_t y0 = 46 + (320 - 46) / 2 - (4 * 35) / 2;
    EXPECT_EQ(findDifference(frame(), *plain, x, y0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *highlighted, x, y0 + 35), std::nullopt);
    auto badge = loadImageResource(melodexModule(), IMG_LOGO_BADGE);
    EXPECT_EQ(findDifference(frame(), *badge, 240 - 73, 320 - 51), std::nullopt);
}

TEST_F(MainMenuTest, RightActsLikeReturnAndExitEndsWithCodeZero)
{
    press(VK_UP); // exit
    press(VK_RIGHT);
    EXPECT_TRUE(device->quitRequested());
    EXPECT_EQ(device->exitCode(), 0);
}

TEST_F(MainMenuTest, ChoosingAnItemShowsItsScreenAndPushesTheMenuForTheWayBack)
{
    appState.screenTable = withStandIns;
    const std::pair<int32_t, ScreenId> cases[] = { { 0, SCREEN_LISTENING }, { 1, SCREEN_MANAGE }, { 2, SCREEN_HELP } };
    for (const auto& [item, chosen] : cases) {
        SCOPED_TRACE("item " + std::to_string(item));
        // Coming back keeps the highlight, so from the second case on one DOWN is enough.
        while (menu().selected() != item)
            press(VK_DOWN);
        press(VK_RETURN);
        EXPECT_EQ(screen(), chosen);
        EXPECT_EQ(frame().pixel(120, 160), StandInScreen::COLOUR) << "the chosen screen is shown";
        // popScreen hands back the pushed id; the switch to it is made separately, and puts the
        // next case on the menu again.
        EXPECT_EQ(popScreen(), SCREEN_MAIN_MENU);
        switchScreen(SCREEN_MAIN_MENU);
        pump();
    }
}

TEST_F(MainMenuTest, TheHighlightSurvivesLeavingAndComingBack)
{
    press(VK_DOWN);
    press(VK_DOWN);
    switchScreen(SCREEN_ERROR);
    press(VK_F1);
    ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    EXPECT_EQ(menu().selected(), 2);
}

TEST_F(MainMenuTest, SoftKeysDoNothingAndEscapeHidesTheWindowUntilActivated)
{
    Bitmap before = frame();
    press(VK_F1);
    press(VK_F2);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
    EXPECT_EQ(menu().selected(), 0);

    press(VK_ESCAPE);
    EXPECT_FALSE(appState.mainWindow->isVisible());
    EXPECT_NE(frame().pixel(120, 10), before.pixel(120, 10)) << "the display no longer shows the menu";
    EXPECT_FALSE(device->quitRequested());

    // Even an activation message that says WA_INACTIVE brings the window back.
    appState.mainWindow->postMessage(WM_ACTIVATE, WA_INACTIVE);
    pump();
    EXPECT_TRUE(appState.mainWindow->isVisible());
    EXPECT_EQ(testing_support::findDifference(frame(), before, 0, 0), std::nullopt);
}

class WideMainMenuTest : public AppFixture {
protected:
    WideMainMenuTest()
        : AppFixture(320, 240)
    {
    }
};

TEST_F(WideMainMenuTest, ALandscapeDisplayCentresTheSameLayout)
{
    ASSERT_TRUE(start());
    advance(3000);
    auto banner = loadImageResource(melodexModule(), IMG_PRODUCT_BANNER);
    auto item = loadImageResource(melodexModule(), IMG_MENU_ID_SONG_HIGHLIGHTED);
    EXPECT_EQ(findDifference(frame(), *banner, 0, 0), std::nullopt);
    // The first item is highlighted from the start: x = 78, y = 46 + 97 - 70 = 73.
    EXPECT_EQ(findDifference(frame(), *item, 160 - 82, 46 + (240 - 46) / 2 - 70), std::nullopt);
}

} // namespace
