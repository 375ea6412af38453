// The launcher's decision on a device the test controls: bring forward or start.
#include "launcher/Launcher.h"
#include "support/AppFixture.h"

#include <cstdlib>

using namespace platform;
using testing_support::AppFixture;
using testing_support::TemporaryFolder;

namespace {

// Runs the launcher's two entry points inside the test process and checks their return codes and
// effects. The fixture tests hand `hopgateMain` a device and a program path, then read the
// device's shell, which lists the programs it was asked to start, to tell a start from a
// bring-forward. The last test stands apart from the fixture: it steers `openLauncherDevice`
// through environment variables, which belong to the whole process, so it has to put them back
// itself.
class LauncherTest : public AppFixture { };

TEST_F(LauncherTest, WithNoMelodexRunningItStartsTheGivenProgram)
{
    EXPECT_EQ(hopgateMain(*device, "/opt/melodex/bin/melodex"), 0);
    EXPECT_EQ(device.shell->programs, std::vector<std::string> { "/opt/melodex/bin/melodex" });
}

TEST_F(LauncherTest, AFailedStartOrNoProgramStillEndsWithZero)
{
    // Stays in force for both calls below. The failed start is still listed, while the empty path
    // adds no entry, so the list ends with one program.
    device.shell->succeed = false;
    EXPECT_EQ(hopgateMain(*device, "/nowhere/melodex"), 0);
    EXPECT_EQ(hopgateMain(*device, {}), 0);
    EXPECT_EQ(device.shell->programs, std::vector<std::string> { "/nowhere/melodex" });
}

TEST_F(LauncherTest, AHiddenMelodexIsBroughtBackInsteadOfStartingAnother)
{
    ASSERT_TRUE(start());
    advance(3000);
    press(VK_ESCAPE);
    // Checked first, because a window that never went away would make the final visibility check
    // pass without the launcher doing anything.
    ASSERT_FALSE(appState.mainWindow->isVisible());

    EXPECT_EQ(hopgateMain(*device, "/opt/melodex/bin/melodex"), 0);
    pump();
    EXPECT_TRUE(appState.mainWindow->isVisible());
    EXPECT_TRUE(device.shell->programs.empty());
}

// The launcher refuses what Melodex would refuse, with the same reason, and
// otherwise opens its device whatever the settings say of Melodex's window,
// script, microphone and messages, none of which it opens.
TEST(LauncherDeviceTest, ItRefusesWhatMelodexRefusesAndOpensNothingOfMelodexs)
{
    TemporaryFolder root;
    // Every value here is well formed, but the microphone file and the spool folder do not exist,
    // so success below shows that neither had to be opened.
    const std::vector<std::pair<const char*, std::string>> settings = {
        { "MELODEX_ROOT", root.path().string() },
        { "MELODEX_DISPLAY", "window" },
        { "MELODEX_SCREEN", "320x240" },
        { "MELODEX_MIC", "file:" + (root.path() / "missing.wav").string() },
        { "MELODEX_SMS", "spool:" + (root.path() / "missing").string() },
        { "MELODEX_CONNECT_TO", "a:80:b:81" },
        { "MELODEX_CLOCK", "system" },
    };
    for (const auto& [name, value] : settings)
        setenv(name, value.c_str(), 1);

    std::unique_ptr<Device> device;
    std::string error;
    ASSERT_EQ(openLauncherDevice(device, error), 0) << error;
    EXPECT_EQ(device->settings().root, root.path());
    EXPECT_EQ(device->settings().display, "headless");
    EXPECT_EQ(device->display().width(), 320);
    SmsHandle sms;
    EXPECT_EQ(SmsOpen(*device, SMS_MODE_SEND, sms), SMS_E_UNAVAILABLE);
    EXPECT_EQ(device->http().openSession("Hopgate"), nullptr);

    const std::pair<const char*, const char*> refused[] = {
        { "MELODEX_DISPLAY", "MELODEX_DISPLAY must be 'window' or 'headless', not 'tv'" },
        { "MELODEX_SCREEN", "MELODEX_SCREEN must be 240x320, 320x240 or 320x320, not 'tv'" },
        { "MELODEX_MIC",
          "MELODEX_MIC must be unset, 'monitor', 'device:NAME', 'file:PATH' or 'fail:CODE' (a nonzero "
          "number), not 'tv'" },
        { "MELODEX_SMS", "MELODEX_SMS must be 'modemmanager', 'spool:DIR' or 'none', not 'tv'" },
        { "MELODEX_CLOCK", "MELODEX_CLOCK must be 'system' or 'script', not 'tv'" },
    };
    for (const auto& [name, reason] : refused) {
        // Copied into a string because the next `setenv` may invalidate the pointer from `getenv`.
        // The name must also be in `settings` above: an unset variable gives null, which cannot
        // initialise a string.
        std::string before = std::getenv(name);
        setenv(name, "tv", 1);
        std::unique_ptr<Device> none;
        error.clear();
        EXPECT_EQ(openLauncherDevice(none, error), 2) << name;
        EXPECT_EQ(error, reason);
        EXPECT_EQ(none, nullptr) << name;
        // Leaves one bad value per round, so the next reason cannot come from this variable.
        setenv(name, before.c_str(), 1);
    }
    // Only a script moves the script's clock: without one it is refused too.
    setenv("MELODEX_CLOCK", "script", 1);
    std::unique_ptr<Device> unscripted;
    EXPECT_EQ(openLauncherDevice(unscripted, error), 2);
    EXPECT_EQ(error, "MELODEX_CLOCK=script needs MELODEX_SCRIPT: only a script moves that clock");
    for (const auto& [name, value] : settings)
        unsetenv(name);
}

} // namespace
