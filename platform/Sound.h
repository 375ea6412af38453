#pragma once

#include <cstdint>
#include <span>

namespace platform {

class Device;
class Module;

// The sound facility: plays a WAVE file's bytes without waiting for it. A new
// sound replaces one still playing.
class Sound {
public:
    virtual ~Sound() = default;
    // soundId names the resource, for backends that only keep a record.
    virtual bool play(Device&, int32_t soundId, std::span<const unsigned char> wave) = 0;
};

// PlaySound's flags: the name is a resource of the module; return at once.
constexpr uint32_t SND_SYNC = 0x0;
constexpr uint32_t SND_ASYNC = 0x1;
constexpr uint32_t SND_RESOURCE = 0x40004;

// Plays WAVE resource soundId of module. The device only plays
// asynchronously, so SND_SYNC plays as SND_ASYNC does. False when the
// resource does not exist or the device cannot play it.
bool playSound(Device&, const Module&, int32_t soundId, uint32_t flags);

} // namespace platform
