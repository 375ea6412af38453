#pragma once

#include "platform/Capture.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A microphone that hears a fixed series of samples (a file's, or a test's),
// from its start each time a recording starts, at the speed of the device's
// clock, and silence after their end; or one whose every open fails with a
// given code. It keeps count of what was done to it, for tests.
class HeadlessCapture final : public Capture {
public:
    struct Counts {
        int opens = 0; // successful ones
        int starts = 0;
        int stops = 0;
        int closes = 0;
    };

    explicit HeadlessCapture(std::vector<int16_t> samples = {}, uint32_t openFailure = MMSYSERR_NOERROR);

    uint32_t open(Device&, CaptureSink&, std::unique_ptr<CaptureStream>&) override;

    // What later recordings hear, and how later opens end.
    void setSamples(std::vector<int16_t>);
    void setOpenFailure(uint32_t code);
    // While held, every open waits until it is released: a test can then act
    // while a recording is being started.
    void holdOpens(bool);

    Counts counts() const;
    // Waits in real time, at most limit, until the counts satisfy done.
    bool waitUntil(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds limit) const;

    // How often the device clock hands samples over.
    static constexpr uint64_t TICK_MS = 100;

private:
    class Stream;
    void count(int Counts::*which);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::shared_ptr<const std::vector<int16_t>> m_samples;
    uint32_t m_openFailure;
    bool m_held = false;
    Counts m_counts;
};

} // namespace platform
