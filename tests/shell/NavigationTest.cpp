/*
 * Checks the stack of screens to go back to and the switching between screens, both kept in the
 * shared appState. Each test begins just after start-up, with the splash screen up and its
 * three-second timer running. That timer and the window's update rectangle show whether a switch
 * really took place.
 */
#include "shell/Navigation.h"
#include "app/ScreenTable.h"
#include "app/SplashScreen.h"
#include "info/ErrorScreen.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;

namespace {

class NavigationTest : public AppFixture {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
    // Pops until SCREEN_COUNT, which popScreen returns for an empty stack. The ids come out newest
    // first, and the stack is left empty for the next part of a test.
    std::vector<ScreenId> drain()
    {
        std::vector<ScreenId> ids;
        for (ScreenId id = popScreen(); id != SCREEN_COUNT; id = popScreen())
            ids.push_back(id);
        return ids;
    }
};

TEST_F(NavigationTest, TheStackHoldsTenAndNeverTheSameIdTwiceOnTop)
{
    // Alternating ids keep neighbours different, so only the limit can refuse a push. The tenth (i
    // = 9) is the main menu; the eleventh (i = 10) would have put the results on top.
    for (int i = 0; i < 11; ++i)
        pushScreen(i % 2 ? SCREEN_MAIN_MENU : SCREEN_RESULTS);
    EXPECT_EQ(appState.navTop, 9);
    std::vector<ScreenId> popped = drain();
    ASSERT_EQ(popped.size(), 10u);
    EXPECT_EQ(popped.front(), SCREEN_MAIN_MENU) << "the eleventh push was dropped";

    pushScreen(SCREEN_MANAGE);
    pushScreen(SCREEN_MANAGE);
    pushScreen(SCREEN_RESULTS);
    pushScreen(SCREEN_MANAGE);
    EXPECT_EQ(drain(), (std::vector<ScreenId> { SCREEN_MANAGE, SCREEN_RESULTS, SCREEN_MANAGE }));
    EXPECT_EQ(popScreen(), SCREEN_COUNT);
}

TEST_F(NavigationTest, IdsThatNameNoScreenChangeNothing)
{
    // Delivers the first paint, so an update rectangle found later must come from a switch.
    pump();
    // A program whose table has no screen for an id the enumeration names.
    appState.screenTable
        = [](ScreenId id) -> ScreenFactory { return id == SCREEN_RESULTS ? nullptr : screenFactory(id); };
    for (int id : { -1, 0, 2, int(SCREEN_COUNT), 13, int(SCREEN_RESULTS) }) {
        switchScreen(ScreenId(id));
        EXPECT_EQ(screen(), SCREEN_SPLASH) << id;
        EXPECT_TRUE(appState.mainWindow->hasTimer(SplashScreen::SPLASH_TIMER)) << "not deactivated by " << id;
        EXPECT_FALSE(appState.mainWindow->getUpdateRect()) << "no repaint for " << id;
    }
}

TEST_F(NavigationTest, SwitchingToTheCurrentScreenNeitherReactivatesNorRepaints)
{
    pump();
    // One of the splash's three seconds passes before the switch and two after it, so the main
    // menu comes up on time only if the timer was not restarted.
    advance(1000);
    switchScreen(SCREEN_SPLASH);
    EXPECT_FALSE(appState.mainWindow->getUpdateRect());
    // Re-activation would have restarted the three seconds.
    advance(2000);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

TEST_F(NavigationTest, ScreensAreMadeOnceAndKeptBetweenVisits)
{
    switchScreen(SCREEN_ERROR);
    MelodexScreen* first = appState.screens[SCREEN_ERROR].get();
    static_cast<ErrorScreen*>(first)->setMessage(u"kept");
    switchScreen(SCREEN_MAIN_MENU);
    switchScreen(SCREEN_ERROR);
    EXPECT_EQ(appState.screens[SCREEN_ERROR].get(), first);
    EXPECT_EQ(static_cast<ErrorScreen*>(first)->message(), u"kept");
    EXPECT_TRUE(appState.mainWindow->getUpdateRect());
}

TEST_F(NavigationTest, GoingBackWithAnEmptyStackStaysPut)
{
    advance(3000);
    // The empty stack gives SCREEN_COUNT, which switchScreen ignores, so the two calls can be
    // chained without a check.
    switchScreen(popScreen());
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

} // namespace
