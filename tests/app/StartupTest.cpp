/*
 * Checks the way from start-up to the menu on a test device whose clock moves only by advance: the
 * log, leftover files, the splash and its timer, and messages that must change nothing. Files
 * written before start() play the part of an earlier run. The splash doubles as a probe, since a
 * key that reaches it brings up the menu.
 */
#include "app/MainWindow.h"
#include "app/SplashScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;
using testing_support::writeFile;

namespace {

// Does not start the program in SetUp, so that a test can prepare the data folder or the root
// first.
class StartupTest : public AppFixture { };

TEST_F(StartupTest, TheLogStartsAfreshWithTheStartUpLine)
{
    writeFile(dataFolder() / "log.txt", "an old log that must go\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(log(), "Melodex starting up\r\n");
    EXPECT_EQ(screen(), SCREEN_SPLASH);
    EXPECT_TRUE(appState.mainWindow->isVisible());
    EXPECT_EQ(appState.mainWindow->windowRect(), (Rect { 0, 0, 240, 320 }));
}

TEST_F(StartupTest, WhatASaveCutShortLeftIsRemoved)
{
    writeFile(dataFolder() / "3.dat.tmp-Qx7Lp2", "half a tag");
    // Eleven zero bytes make a whole tag with empty texts: three two-byte ends and five single
    // bytes.
    writeFile(dataFolder() / "3.dat", std::string(11, '\0'));
    ASSERT_TRUE(start());
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "3.dat.tmp-Qx7Lp2"));
    EXPECT_TRUE(std::filesystem::exists(dataFolder() / "3.dat"));
}

TEST_F(StartupTest, TheSplashGivesWayToTheMenuAfterThreeSeconds)
{
    ASSERT_TRUE(start());
    advance(2999);
    EXPECT_EQ(screen(), SCREEN_SPLASH);
    advance(1);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
    // SCREEN_COUNT stands for no screen: nothing was pushed.
    EXPECT_EQ(popScreen(), SCREEN_COUNT) << "the splash is never gone back to";
}

TEST_F(StartupTest, AKeyLeavesTheSplashAtOnceAndItsTimerIsGone)
{
    ASSERT_TRUE(start());
    advance(500);
    press(VK_DOWN);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
    // A timer left behind would fire 2500 ms from here, within the 5000 advanced below.
    EXPECT_FALSE(appState.mainWindow->hasTimer(SplashScreen::SPLASH_TIMER));
    // The key that left the splash did not move the highlight.
    advance(5000);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

TEST_F(StartupTest, TalkAndVolumeKeysNeverReachAScreen)
{
    ASSERT_TRUE(start());
    for (uint32_t key : { 114u, 174u, 175u }) {
        press(key);
        EXPECT_EQ(screen(), SCREEN_SPLASH) << key;
    }
}

TEST_F(StartupTest, CloseRequestsAndUnknownMessagesAreAnsweredOneAndChangeNothing)
{
    ASSERT_TRUE(start());
    Window& window = *appState.mainWindow;
    EXPECT_EQ(window.sendMessage(WM_CLOSE), 1);
    // A key-down alone does not leave the splash.
    EXPECT_EQ(window.sendMessage(WM_KEYDOWN, VK_RETURN), 1);
    pump();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(screen(), SCREEN_SPLASH);
    EXPECT_FALSE(device->quitRequested());
}

TEST_F(StartupTest, KeysAndTimersBeforeTheFirstScreenDoNothing)
{
    // Wired up by hand instead of through start(), so that windowProc gets messages while there is
    // a window but no current screen.
    appState.device = &*device;
    appState.appInstance = &melodexModule();
    Window* window = device->createWindow(u"MELODEX", u"Melodex", windowProc);
    appState.mainWindow = window;
    EXPECT_EQ(window->sendMessage(WM_KEYUP, VK_RETURN), 1);
    EXPECT_EQ(window->sendMessage(WM_TIMER, 1), 0);
    EXPECT_EQ(window->sendMessage(WM_USER), 0);
    EXPECT_EQ(appState.currentScreen, SCREEN_COUNT);
}

TEST_F(StartupTest, TheSplashPictureIsCentredOnTheDisplay)
{
    ASSERT_TRUE(start());
    auto picture = loadImageResource(melodexModule(), IMG_SPLASH);
    ASSERT_TRUE(picture);
    // The picture spans the full width from row 80, so both corners checked below lie outside it
    // and show the white background.
    EXPECT_EQ(findDifference(frame(), *picture, 0, 80), std::nullopt);
    EXPECT_EQ(frame().pixel(0, 0), rgb(255, 255, 255));
    EXPECT_EQ(frame().pixel(239, 319), rgb(255, 255, 255));
}

TEST_F(StartupTest, AnUnusableRootStillStartsAndLogsToTheStandardOutput)
{
    // A plain file where the device's root folder should be: nothing can be made below it.
    std::filesystem::remove_all(root.path());
    writeFile(root.path(), "not a folder");
    ::testing::internal::CaptureStdout();
    // The capture has to begin before this call, as the start-up line is written during it.
    ASSERT_TRUE(start());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Melodex starting up\r\n");
    EXPECT_FALSE(appState.logFile);
    EXPECT_EQ(appState.ownerId, u"2374");
    advance(3000);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

} // namespace
