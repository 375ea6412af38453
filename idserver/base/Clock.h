#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace idserver {

// The time that the service's deadlines are measured on, so that a test can
// drive it instead of sleeping (the client's platform does the same). Only
// waits that a test needs to control go through it; a latency written to the
// log is real time.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Waits on `wake`, with `lock` held on entry and on return, until `until`
    // on this clock or until `wake` is notified.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint until) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint until) override
    {
        wake.wait_until(lock, until);
    }
};

// Stands still until advanced. A waiter sleeps until the clock is advanced
// (or it is notified); advancing wakes every waiter under its own lock, so a
// waiter that has just read the time cannot miss the step.
class ManualClock final : public Clock {
public:
    TimePoint now() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_now;
    }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint until) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (until <= m_now)
                return;
            m_waiters.insert({ &wake, lock.mutex() });
        }
        wake.wait(lock);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_waiters.erase({ &wake, lock.mutex() });
    }
    void advance(std::chrono::milliseconds step)
    {
        std::set<std::pair<std::condition_variable*, std::mutex*>> waiters;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_now += step;
            waiters = m_waiters;
        }
        for (auto [wake, mutex] : waiters) {
            std::lock_guard<std::mutex> held(*mutex);
            wake->notify_all();
        }
    }

private:
    mutable std::mutex m_mutex;
    TimePoint m_now {};
    std::set<std::pair<std::condition_variable*, std::mutex*>> m_waiters;
};

} // namespace idserver
