/*
 * Keeps a window's pixels, update mark and timers, and passes messages to its procedure.
 * Invalidating only sets the mark and wakes the device; the drawing is done when WM_PAINT reaches
 * the procedure, between beginPaint, which clears the mark, and endPaint, which composes the
 * frame. Posted messages go to the device's queue, while sendMessage calls the procedure directly.
 */
#include "platform/Window.h"

#include "platform/Device.h"

#include <limits>

namespace platform {

Window::Window(Device& device, std::u16string className, std::u16string title, WindowProc proc, Rect rect)
    : m_device(device)
    , m_className(std::move(className))
    , m_title(std::move(title))
    , m_proc(std::move(proc))
    , m_rect(rect)
    , m_surface(rect.width(), rect.height(), rgb(255, 255, 255))
{
}

bool Window::moveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint)
{
    // Negative sizes count as 0, so the rectangle is never inverted.
    m_rect = { x, y, x + std::max(width, 0), y + std::max(height, 0) };
    m_surface.resize(m_rect.width(), m_rect.height(), rgb(255, 255, 255));
    if (repaint)
        redraw();
    m_device.composeFrame();
    return true;
}

bool Window::showWindow(int32_t command)
{
    // The return value is the earlier visibility, not success.
    bool wasVisible = m_visible;
    bool visible = command != SW_HIDE;
    if (visible != m_visible) {
        m_visible = visible;
        m_device.display().setVisible(visible);
        if (visible)
            redraw();
        m_device.composeFrame();
    }
    return wasVisible;
}

bool Window::bringToTop()
{
    m_device.display().raise();
    return true;
}

void Window::redraw(uint32_t flags)
{
    if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) {
        m_dirty = true;
        m_device.wake();
    }
}

bool Window::getUpdateRect(Rect* rect) const
{
    if (rect)
        *rect = m_dirty ? clientRect() : Rect {};
    return m_dirty;
}

void Window::updateWindow()
{
    // A hidden window is skipped and keeps its mark.
    if (paintPending())
        sendMessage(WM_PAINT);
}

PaintStruct Window::beginPaint()
{
    // The rectangle is taken before the mark is cleared. A redraw during painting sets the mark
    // again and so is not lost.
    PaintStruct paint { DeviceContext(&m_surface), m_dirty ? clientRect() : Rect {} };
    m_dirty = false;
    return paint;
}

void Window::endPaint(const PaintStruct&)
{
    m_device.composeFrame();
}

void Window::setTimer(uintptr_t id, uint32_t elapseMs)
{
    // As on the phone, a timer fires at most every 10 ms.
    elapseMs = std::max<uint32_t>(elapseMs, 10);
    m_timers[id] = { elapseMs, m_device.clock().nowMs() + elapseMs };
    m_device.wake();
}

bool Window::killTimer(uintptr_t id)
{
    return m_timers.erase(id) != 0;
}

uint64_t Window::nextTimerDue() const
{
    uint64_t due = std::numeric_limits<uint64_t>::max();
    for (const auto& [id, timer] : m_timers)
        due = std::min(due, timer.dueMs);
    return due;
}

bool Window::takeDueTimer(uint64_t now, uintptr_t& id)
{
    // The timer that has waited longest goes first.
    auto due = m_timers.end();
    // With equal due times the strict comparison keeps the lower id, as the map is ordered by id.
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (it->second.dueMs <= now && (due == m_timers.end() || it->second.dueMs < due->second.dueMs))
            due = it;
    if (due == m_timers.end())
        return false;
    id = due->first;
    // Counted from now, so missed periods are not made up: a 50 ms timer due at 100 and taken at
    // 260 is next due at 310.
    due->second.dueMs = now + due->second.elapseMs;
    return true;
}

bool Window::postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    m_device.post({ this, message, wParam, lParam });
    return true;
}

intptr_t Window::sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Runs on the caller's thread and returns the procedure's answer, ahead of anything queued.
    return m_proc(*this, message, wParam, lParam);
}

intptr_t Window::defWindowProc(uint32_t message, uintptr_t, intptr_t)
{
    switch (message) {
    case WM_PAINT: {
        // Nothing is drawn, but beginPaint clears the mark; without it the paint would stay
        // pending.
        PaintStruct paint = beginPaint();
        endPaint(paint);
        return 0;
    }
    case WM_CLOSE:
        // A phone window is not destroyed by a close request.
        return 0;
    default:
        return 0;
    }
}

} // namespace platform
