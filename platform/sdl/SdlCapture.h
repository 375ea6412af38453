#pragma once

#include "platform/Capture.h"

#include <string>

namespace platform {

// The real microphone through SDL2's audio capture, which reaches PulseAudio
// or PipeWire where they run (so PULSE_SOURCE and the sound server's own
// choice apply). SDL converts whatever the device offers to 8000 Hz 16-bit
// mono. The device, and SDL's audio, are open only while a recording is.
class SdlCapture final : public Capture {
public:
    // deviceName: a capture device by the name SDL lists, or empty for the default.
    explicit SdlCapture(std::string deviceName = "")
        : m_deviceName(std::move(deviceName))
    {
    }

    uint32_t open(Device&, CaptureSink&, std::unique_ptr<CaptureStream>&) override;

private:
    std::string m_deviceName;
};

} // namespace platform
