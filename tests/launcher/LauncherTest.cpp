// The launcher's decision on a device the test controls: bring forward or start.
#include "launcher/Launcher.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;

namespace {

class LauncherTest : public AppFixture { };

TEST_F(LauncherTest, WithNoMelodexRunningItStartsTheGivenProgram)
{
    EXPECT_EQ(hopgateMain(*device, "/opt/melodex/bin/melodex"), 0);
    EXPECT_EQ(device.shell->programs, std::vector<std::string> { "/opt/melodex/bin/melodex" });
}

TEST_F(LauncherTest, AFailedStartOrNoProgramStillEndsWithZero)
{
    // The test's shell now reports failure yet still records the attempt. Only one path is
    // recorded after two calls, so an empty path never reaches the shell.
    device.shell->succeed = false;
    EXPECT_EQ(hopgateMain(*device, "/nowhere/melodex"), 0);
    EXPECT_EQ(hopgateMain(*device, {}), 0);
    EXPECT_EQ(device.shell->programs, std::vector<std::string> { "/nowhere/melodex" });
}

TEST_F(LauncherTest, AHiddenMelodexIsBroughtBackInsteadOfStartingAnother)
{
    ASSERT_TRUE(start());
    advance(3000);
    // Escape on the main menu hides the window while the application keeps running.
    press(VK_ESCAPE);
    ASSERT_FALSE(appState.mainWindow->isVisible());

    EXPECT_EQ(hopgateMain(*device, "/opt/melodex/bin/melodex"), 0);
    // Lets the application handle the launcher's request before its visibility is checked.
    pump();
    EXPECT_TRUE(appState.mainWindow->isVisible());
    EXPECT_TRUE(device.shell->programs.empty());
}

} // namespace
