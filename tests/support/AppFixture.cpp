/*
 * Starts and drives the program for the tests. The shared appState is reset before and after each
 * test, so nothing carries over, and pending messages are delivered after start-up and after each
 * key, so a test sees the settled result.
 */
#include "AppFixture.h"

#include "app/MainWindow.h"
#include "resources/Programs.h"

namespace testing_support {

AppFixture::AppFixture(int32_t width, int32_t height)
    : device(root.path(), width, height)
{
    appState = AppState {};
}

AppFixture::~AppFixture()
{
    // Workers may still read the state (the log, the device); screens refer
    // to the window, which goes with the device.
    device.stopWorkers();
    appState = AppState {};
}

bool AppFixture::start()
{
    bool started = initInstance(*device, melodexModule(), platform::SW_SHOWNORMAL);
    pump();
    return started;
}

void AppFixture::press(uint32_t virtualKey)
{
    device.pressKey(virtualKey);
    pump();
}

std::string AppFixture::log() const
{
    return readFile(dataFolder() / "log.txt");
}

std::filesystem::path AppFixture::dataFolder() const
{
    return root.path() / "Application Data" / "Melodex";
}

// Scans row by row and returns the frame's coordinates: placed at (50, 141), a mismatch at the
// picture's (3, 2) is reported as (53, 143).
std::optional<std::pair<int32_t, int32_t>> findDifference(const platform::Bitmap& frame,
                                                          const platform::Bitmap& picture, int32_t x, int32_t y)
{
    for (int32_t py = 0; py < picture.height(); ++py)
        for (int32_t px = 0; px < picture.width(); ++px) {
            int32_t fx = x + px, fy = y + py;
            // Parts of the picture outside the frame are not compared, so one lying wholly outside
            // counts as no difference.
            if (!frame.bounds().contains(fx, fy))
                continue;
            if (frame.pixel(fx, fy) != picture.pixel(px, py))
                return std::make_pair(fx, fy);
        }
    return std::nullopt;
}

} // namespace testing_support
