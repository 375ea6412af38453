#pragma once

#include "platform/Device.h"

#include <chrono>
#include <cstdint>

namespace platform {

// Drives a device from outside, as a test or a headless script does: presses
// keys as a user would, delivers what is due, moves a manual clock and waits
// for workers. The program itself never needs any of this.
class DeviceDriver {
public:
    explicit DeviceDriver(Device& device)
        : m_device(device)
    {
    }

    // Delivers everything deliverable now. False once the program has asked to quit.
    bool dispatchPending();
    // On a manual clock: delivers what is deliverable now, then lets ms pass,
    // delivering every timer and running every scheduled callback at its due
    // time. On the system clock it only delivers what is pending.
    bool advanceClock(uint64_t ms);
    // Sends the key window a key press and release, as a user would.
    void pressKey(uint32_t virtualKey);
    // Waits, in real time and at most limit, until a message has been posted
    // (by a worker, say), then delivers what is pending. False when nothing came.
    bool waitForPosted(std::chrono::milliseconds limit);
    // Asks every worker to stop and waits for each, as the device's end
    // does: a test that clears what workers read does this first.
    void stopWorkers();

private:
    Device& m_device;
};

} // namespace platform
