/*
 * Finds a module's wave resource and hands its bytes to the device's sound backend.
 */
#include "platform/Sound.h"

#include "platform/Device.h"
#include "platform/Module.h"

namespace platform {

bool playSound(Device& device, const Module& module, int32_t soundId, uint32_t flags)
{
    // The flag has two bits, 0x40000 and 0x4; both must be set.
    if ((flags & SND_RESOURCE) != SND_RESOURCE)
        return false;
    std::span<const unsigned char> wave = module.sound(soundId);
    if (wave.empty())
        return false;
    return device.sound().play(device, soundId, wave);
}

} // namespace platform
