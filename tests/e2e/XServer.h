#pragma once

#include "platform/Bitmap.h"
#include "support/ChildProcess.h"
#include "support/TestDevice.h"

#include <memory>
#include <optional>
#include <string>

namespace testing_support {

// A virtual X server of the test's own (Xvfb) whose screen can be read back,
// and the X tools that act as a user at it.
class XServer {
public:
    XServer();
    bool ready() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }

    // The whole screen as the server shows it now.
    std::unique_ptr<platform::Bitmap> screen() const;
    // The first visible window with that exact title, as xdotool finds it.
    std::optional<std::string> findWindow(const std::string& title) const;
    struct Geometry {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Geometry> geometry(const std::string& window) const;
    // Focuses the window and types a key there (an X keysym name: Return, Down, Escape).
    bool pressKey(const std::string& window, const std::string& key) const;

private:
    TemporaryFolder m_folder;
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
};

} // namespace testing_support
