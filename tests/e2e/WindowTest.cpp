// Melodex in a real desktop window on a virtual X server, driven with the
// keyboard as a user would, and compared pixel for pixel with the headless
// display in the same state.
#include "XServer.h"
#include "platform/Images.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Differences between what the window shows and the headless picture of the
// same screen, each window pixel block sampled at its centre.
std::string compare(const platform::Bitmap& screen, const XServer::Geometry& window, const platform::Bitmap& expected)
{
    if (window.width % expected.width() != 0 || window.width / expected.width() != window.height / expected.height())
        return "the window is " + std::to_string(window.width) + "x" + std::to_string(window.height)
            + ", not a whole multiple of the phone's screen";
    int32_t scale = window.width / expected.width();
    int differing = 0;
    std::string first;
    for (int32_t y = 0; y < expected.height(); ++y)
        for (int32_t x = 0; x < expected.width(); ++x) {
            int32_t sx = window.x + x * scale + scale / 2, sy = window.y + y * scale + scale / 2;
            if (!screen.bounds().contains(sx, sy) || screen.pixel(sx, sy) != expected.pixel(x, y)) {
                if (differing++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ, the first at " + first;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ready()) << "Xvfb did not start";
        // The headless display's pictures of the screens the window will pass through.
        writeFile(folder.path() / "script.txt",
                  "shot " + shot("splash") + "\nkey RETURN\nshot " + shot("menu")
                      + "\nkey DOWN\nkey DOWN\nkey RETURN\nshot " + shot("help") + "\n");
        ChildProcess headless({ MELODEX_BINARY },
                              { { "MELODEX_DISPLAY", "headless" },
                                { "MELODEX_ROOT", (folder.path() / "headless").string() },
                                { "MELODEX_SCRIPT", (folder.path() / "script.txt").string() } },
                              folder.path() / "headless.out");
        ASSERT_EQ(headless.wait(), 0) << readFile(folder.path() / "headless.out");
    }

    std::map<std::string, std::string> windowSettings()
    {
        return { { "DISPLAY", x.display() },
                 { "MELODEX_DISPLAY", "window" },
                 { "MELODEX_ROOT", (folder.path() / "window").string() } };
    }
    std::string shot(const std::string& name) { return (folder.path() / (name + ".png")).string(); }

    // Waits until the window shows the headless picture of that screen; the
    // failure says how it differs.
    void expectShows(const std::string& name)
    {
        auto expected = platform::readPng(shot(name));
        ASSERT_TRUE(expected) << name << ".png was not written";
        std::string difference = "no window";
        eventually([&] {
            auto window = x.findWindow("Melodex");
            std::optional<XServer::Geometry> geometry;
            if (window)
                geometry = x.geometry(*window);
            auto screen = x.screen();
            difference = !geometry ? "no visible Melodex window"
                : !screen          ? "the X server's screen could not be read"
                                   : compare(*screen, *geometry, *expected);
            return difference.empty();
        });
        EXPECT_EQ(difference, "") << "the window should show the " << name << " screen";
    }

    XServer x;
    TemporaryFolder folder;
};

TEST_F(WindowTest, KeysDriveTheWindowWhichShowsTheHeadlessPixelsAndHidesAndComesBack)
{
    ChildProcess melodex({ MELODEX_BINARY }, windowSettings(), folder.path() / "window.out");
    expectShows("splash");

    auto window = x.findWindow("Melodex");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.pressKey(*window, "Return"));
    expectShows("menu");

    ASSERT_TRUE(x.pressKey(*window, "Escape"));
    EXPECT_TRUE(eventually([&] { return !x.findWindow("Melodex"); })) << "Escape on the menu hides the window";
    EXPECT_TRUE(melodex.running()) << "hidden, not ended";

    // Starting Melodex again brings the running one back where it was.
    ChildProcess second({ MELODEX_BINARY }, windowSettings(), folder.path() / "second.out");
    EXPECT_EQ(second.wait(), 0) << readFile(folder.path() / "second.out");
    expectShows("menu");

    window = x.findWindow("Melodex");
    ASSERT_TRUE(window);
    for (const char* key : { "Down", "Down", "Return" })
        ASSERT_TRUE(x.pressKey(*window, key));
    expectShows("help");
}

} // namespace
