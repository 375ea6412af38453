#pragma once

#include "TestDevice.h"
#include "shell/AppState.h"

#include <gtest/gtest.h>

#include <optional>

namespace testing_support {

// Starts Melodex on a fresh headless device whose clock the test drives, and
// gives the test what a user would see: the screen, the log, the frame.
class AppFixture : public ::testing::Test {
protected:
    AppFixture(int32_t width = 240, int32_t height = 320);
    ~AppFixture() override;

    // Runs start-up; false when it gave up.
    bool start();
    // Releases a key and delivers what follows.
    void press(uint32_t virtualKey);
    // Delivers everything deliverable now / after ms have passed.
    void pump() { device.dispatchPending(); }
    void advance(uint64_t ms) { device.advanceClock(ms); }

    ScreenId screen() const { return appState.currentScreen; }
    std::string log() const;
    const platform::Bitmap& frame() { return device->frame(); }
    std::filesystem::path dataFolder() const;

    TemporaryFolder root;
    TestDevice device;
};

// The first pixel of the bitmap that differs from the picture placed at
// (x, y), or none when the picture stands there exactly.
std::optional<std::pair<int32_t, int32_t>> findDifference(const platform::Bitmap& frame,
                                                          const platform::Bitmap& picture, int32_t x, int32_t y);

} // namespace testing_support
