/*
 * Steps a device's message loop from the calling thread. Advancing time and waiting for a post
 * both finish by draining the queue through dispatchPending; pressKey does not dispatch by itself.
 */
#include "platform/DeviceDriver.h"

#include <algorithm>

namespace platform {

bool DeviceDriver::dispatchPending()
{
    Message message;
    while (m_device.peekMessage(message)) {
        if (message.message == WM_QUIT)
            return false;
        m_device.dispatchMessage(message);
    }
    return true;
}

bool DeviceDriver::advanceClock(uint64_t ms)
{
    auto* manual = dynamic_cast<ManualClock*>(m_device.m_backends.clock.get());
    if (!manual)
        return dispatchPending();
    // At 100 with ms 50, end is 150: work due at 120 or 150 runs with the clock on that time, work
    // due at 151 stays.
    uint64_t end = manual->nowMs() + ms;
    for (;;) {
        if (!dispatchPending())
            return false;
        uint64_t due = m_device.nextDue();
        if (due > end)
            break;
        manual->set(std::max(due, manual->nowMs()));
    }
    manual->set(end);
    return dispatchPending();
}

void DeviceDriver::pressKey(uint32_t virtualKey)
{
    m_device.keyDown(virtualKey);
    m_device.keyUp(virtualKey);
}

bool DeviceDriver::waitForPosted(std::chrono::milliseconds limit)
{
    bool posted;
    {
        std::unique_lock guard(m_device.m_lock);
        // A message already queued ends the wait at once. The braces release the lock before
        // handlers run.
        posted = m_device.m_wakeup.wait_for(guard, limit, [this] { return !m_device.m_posted.empty(); });
    }
    dispatchPending();
    return posted;
}

void DeviceDriver::stopWorkers()
{
    m_device.stopWorkers();
}

} // namespace platform
