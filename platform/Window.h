#pragma once

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace platform {

class Device;
class Window;

using WindowProc = std::function<intptr_t(Window&, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// What beginPaint hands to the painting code: the window's device context and
// the part of the window that needs painting.
struct PaintStruct {
    DeviceContext dc;
    Rect rcPaint;
};

// A top-level window: a rectangle on the display with its own pixels, an
// update region, timers, and a procedure that receives its messages. Windows
// belong to the Device and are used on the thread that runs its message loop,
// except postMessage, which any thread may call.
class Window {
public:
    Window(Device&, std::u16string className, std::u16string title, WindowProc, Rect rect);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() = default;

    const std::u16string& className() const { return m_className; }
    const std::u16string& title() const { return m_title; }

    // Screen coordinates of the whole window; the window has no frame, so its
    // client area is the same rectangle seen from its own origin.
    Rect windowRect() const { return m_rect; }
    Rect clientRect() const { return { 0, 0, m_rect.width(), m_rect.height() }; }
    bool moveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);

    bool showWindow(int32_t command);
    bool isVisible() const { return m_visible; }
    bool bringToTop();

    // Marks the whole client area for repainting (RDW_INVALIDATE); a WM_PAINT
    // follows once the queue holds nothing else.
    void redraw(uint32_t flags = RDW_INVALIDATE | RDW_INTERNALPAINT);
    // True when the window has an update region; it is then written to rect.
    bool getUpdateRect(Rect* rect = nullptr) const;
    // Paints at once, without waiting for the queue, when an update region exists.
    void updateWindow();
    // Validates the window and hands out its device context; endPaint shows the
    // result on the display.
    PaintStruct beginPaint();
    void endPaint(const PaintStruct&);
    const Bitmap& surface() const { return m_surface; }

    // Window timers: setting an existing id re-arms it; a timer's message is
    // not queued twice, however long it waits.
    void setTimer(uintptr_t id, uint32_t elapseMs);
    bool killTimer(uintptr_t id);
    bool hasTimer(uintptr_t id) const { return m_timers.count(id) != 0; }

    bool postMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    intptr_t sendMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // The default procedure: the platform's answer to a message the program
    // leaves to it.
    intptr_t defWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    friend class Device;
    struct Timer {
        uint32_t elapseMs;
        uint64_t dueMs;
    };
    bool paintPending() const { return m_visible && m_dirty; }
    // The earliest due time of any timer, or UINT64_MAX.
    uint64_t nextTimerDue() const;
    // Takes the first timer that is due at now, if any.
    bool takeDueTimer(uint64_t now, uintptr_t& id);

    Device& m_device;
    std::u16string m_className;
    std::u16string m_title;
    WindowProc m_proc;
    Rect m_rect;
    Bitmap m_surface;
    bool m_visible = false;
    bool m_dirty = false;
    std::map<uintptr_t, Timer> m_timers;
};

} // namespace platform
