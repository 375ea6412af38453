#pragma once

#include "Bitmap.h"

#include <cstdint>

namespace platform {

// What a display reports from its user: key presses and releases with the
// phone's virtual-key codes, and a request to close the window.
class DisplayEvents {
public:
    virtual ~DisplayEvents() = default;
    virtual void keyDown(uint32_t virtualKey) = 0;
    virtual void keyUp(uint32_t virtualKey) = 0;
    virtual void closeRequested() = 0;
};

// The screen of the device. Every backend shows the frame it is given and
// reports input; all calls come from the thread that runs the message loop.
class Display {
public:
    virtual ~Display() = default;

    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Shows a whole frame of width() x height() pixels.
    virtual void present(const Bitmap& frame) = 0;
    // The program's window was shown or hidden, or asked to come to the front.
    virtual void setVisible(bool) { }
    virtual void raise() { }
    // Hands pending input to events without waiting.
    virtual void pollEvents(DisplayEvents&) { }
    // How often pollEvents must run while the loop waits; 0 when never.
    virtual uint32_t pollIntervalMs() const { return 0; }
};

} // namespace platform
