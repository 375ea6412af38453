/*
 * Exercises a Device as a whole on temporary root folders: mapping device paths to host paths,
 * reaching a window from a second device on the same root, ending the message loop, and reading
 * settings from environment variables. The window procedures record each message number and pass
 * the message on to defWindowProc. The tests clear that record once the window exists, so that
 * messages from its creation cannot satisfy or spoil a later check.
 */
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

TEST(DeviceTest, DevicePathsLieBelowTheRoot)
{
    TemporaryFolder root;
    TestDevice device(root.path());
    // Backslashes become separators, and steps up from the root are dropped: the third path loses
    // both ".." and stays below the root.
    const std::pair<const char*, const char*> cases[] = {
        { "\\Application Data\\Melodex\\log.txt", "Application Data/Melodex/log.txt" },
        { "\\Application Data\\Melodex", "Application Data/Melodex" },
        { "\\..\\..\\etc\\passwd", "etc/passwd" },
    };
    for (const auto& [devicePath, below] : cases)
        EXPECT_EQ(device->filePath(devicePath), root.path() / below) << devicePath;
    // Checked apart from the table, because root.path() / "" would end in a separator and compare
    // unequal to root.path().
    EXPECT_EQ(device->filePath("\\"), root.path());
}

TEST(DeviceTest, ASecondDeviceOnTheSameRootFindsTheWindowAndActivatesIt)
{
    TemporaryFolder root, otherRoot;
    TestDevice first(root.path());
    std::vector<uint32_t> received;
    first->createWindow(u"MELODEX", u"Melodex", [&](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        received.push_back(message);
        return w.defWindowProc(message, wParam, lParam);
    });

    TestDevice second(root.path());
    auto found = second->findWindow(u"MELODEX", u"Melodex");
    ASSERT_TRUE(found);
    EXPECT_TRUE(second->setForegroundWindow(*found));
    received.clear();
    // The activation reaches the first window's procedure only when its own device dispatches.
    first.dispatchPending();
    EXPECT_NE(std::find(received.begin(), received.end(), uint32_t(WM_ACTIVATE)), received.end());

    TestDevice elsewhere(otherRoot.path());
    EXPECT_FALSE(elsewhere->findWindow(u"MELODEX", u"Melodex"));
    // The class alone is not enough for a match; the title must agree too.
    EXPECT_FALSE(second->findWindow(u"MELODEX", u"Other title"));
}

// A display whose user closes the window at the first look.
class ClosedDisplay final : public Display {
public:
    int32_t width() const override { return 240; }
    int32_t height() const override { return 320; }
    void present(const Bitmap&) override { }
    void pollEvents(DisplayEvents& events) override { events.closeRequested(); }
};

TEST(DeviceTest, ClosingTheWindowEndsTheProgramWithZeroWithoutAskingIt)
{
    TemporaryFolder root;
    DeviceSettings settings;
    settings.root = root.path();
    Backends backends;
    backends.display = std::make_unique<ClosedDisplay>();
    backends.clock = std::make_unique<ManualClock>();
    backends.shell = std::make_unique<testing_support::RecordingShell>();
    Device device(settings, std::move(backends));
    std::vector<uint32_t> received;
    device.createWindow(u"MELODEX", u"Melodex", [&](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        received.push_back(message);
        return w.defWindowProc(message, wParam, lParam);
    });
    received.clear();
    Message message;
    // getMessage returns false for WM_QUIT but still fills in the message, so the exit code can be
    // read after the loop.
    while (device.getMessage(message))
        device.dispatchMessage(message);
    EXPECT_EQ(message.message, uint32_t(WM_QUIT));
    EXPECT_EQ(message.wParam, 0u);
    // The procedure never sees WM_CLOSE, so the program has no chance to refuse.
    EXPECT_EQ(std::find(received.begin(), received.end(), uint32_t(WM_CLOSE)), received.end());
}

TEST(DeviceTest, SettingsFromTheEnvironment)
{
    struct Case {
        const char* display;
        const char* screen;
        // What fromEnvironment returns: 0 when the settings are accepted, 2 when a value is
        // refused. The sizes are compared only for 0.
        int expected;
        int32_t width, height;
    };
    // An empty screen value selects the default of 240 x 320.
    const Case cases[] = {
        { "headless", "320x240", 0, 320, 240 }, { "headless", "", 0, 240, 320 },
        { "window", "320x320", 0, 320, 320 },   { "tv", "", 2, 0, 0 },
        { "headless", "100x100", 2, 0, 0 },
    };
    for (const auto& c : cases) {
        // The final 1 lets setenv replace the value left by the previous case.
        setenv("MELODEX_DISPLAY", c.display, 1);
        setenv("MELODEX_SCREEN", c.screen, 1);
        setenv("MELODEX_ROOT", "/tmp/somewhere", 1);
        DeviceSettings settings;
        std::string error;
        EXPECT_EQ(DeviceSettings::fromEnvironment(settings, error), c.expected) << c.display << " " << c.screen;
        if (c.expected == 0) {
            EXPECT_EQ(settings.width, c.width);
            EXPECT_EQ(settings.height, c.height);
            EXPECT_EQ(settings.root, "/tmp/somewhere");
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // The environment belongs to the whole process, so leftover values would reach later tests.
    unsetenv("MELODEX_DISPLAY");
    unsetenv("MELODEX_SCREEN");
    unsetenv("MELODEX_ROOT");
}

} // namespace
