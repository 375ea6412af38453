#pragma once

#include "platform/Display.h"

#include <mutex>

namespace platform {

// A display with no screen: it keeps the last frame so that tests and
// scripts can look at it, from any thread.
class HeadlessDisplay final : public Display {
public:
    HeadlessDisplay(int32_t width, int32_t height)
        : m_frame(width, height)
    {
    }

    int32_t width() const override { return m_frame.width(); }
    int32_t height() const override { return m_frame.height(); }
    void present(const Bitmap& frame) override
    {
        std::lock_guard guard(m_lock);
        m_frame = frame;
    }
    Bitmap snapshot() const
    {
        std::lock_guard guard(m_lock);
        return m_frame;
    }

private:
    mutable std::mutex m_lock;
    Bitmap m_frame;
};

} // namespace platform
