#pragma once

#include "platform/Device.h"
#include "platform/Sound.h"

#include <cstdint>

namespace platform {

// Plays sounds on the default output through SDL2. The output device, and
// SDL's audio, are open only while a sound plays: the device's clock closes
// them when the sound has ended.
class SdlSound final : public Sound {
public:
    ~SdlSound() override;
    SdlSound() = default;
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;
    bool play(Device&, int32_t soundId, std::span<const unsigned char> wave) override;

private:
    void close();

    Device* m_device = nullptr;
    uint32_t m_output = 0; // the open SDL output device, or 0
    Device::ScheduleId m_closing = 0;
};

} // namespace platform
