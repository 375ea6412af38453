#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start. Timers and waits are measured on it,
// so a test can drive time itself instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowMs() const = 0;
};

class SystemClock final : public Clock {
public:
    uint64_t nowMs() const override
    {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

class ManualClock final : public Clock {
public:
    uint64_t nowMs() const override { return m_now.load(); }
    void advance(uint64_t ms) { m_now += ms; }
    void set(uint64_t ms) { m_now = ms; }

private:
    std::atomic<uint64_t> m_now { 0 };
};

} // namespace platform
