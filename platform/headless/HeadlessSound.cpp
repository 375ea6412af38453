#include "platform/headless/HeadlessSound.h"

#include "platform/Device.h"

namespace platform {

// Appends an entry and reports success even for an empty wave, keeping only its size and not its
// bytes.
bool HeadlessSound::play(Device& device, int32_t soundId, std::span<const unsigned char> wave)
{
    std::lock_guard guard(m_lock);
    m_played.push_back({ soundId, device.clock().nowMs(), wave.size() });
    return true;
}

std::vector<HeadlessSound::Played> HeadlessSound::played() const
{
    std::lock_guard guard(m_lock);
    return m_played;
}

} // namespace platform
