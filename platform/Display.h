#pragma once

#include "platform/Bitmap.h"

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
// reports input; all calls come from the thread that runs the message loop,
// except interruptWait().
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
    // A display whose input arrives on the loop's thread waits for it itself:
    // waitForInput() sleeps until input comes (handing it to events), the
    // time-out passes or interruptWait() is called from any thread. Displays
    // without input of their own leave the waiting to the device.
    virtual bool waitsForInput() const { return false; }
    virtual void waitForInput(DisplayEvents&, uint64_t /*timeoutMs*/) { }
    virtual void interruptWait() { }
};

} // namespace platform
