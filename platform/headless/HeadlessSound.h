#pragma once

#include "platform/Sound.h"

#include <mutex>
#include <vector>

namespace platform {

// Plays nothing and keeps a record of what was played and when.
class HeadlessSound final : public Sound {
public:
    struct Played {
        int32_t soundId;
        uint64_t atMs; // the device clock when it started
        size_t bytes;
    };

    bool play(Device&, int32_t soundId, std::span<const unsigned char> wave) override;
    std::vector<Played> played() const;

private:
    mutable std::mutex m_lock;
    std::vector<Played> m_played;
};

} // namespace platform
