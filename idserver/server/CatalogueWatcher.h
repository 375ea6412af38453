#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "match/Identifier.h"

namespace idserver {

// Keeps a serving identifier on the catalogue's latest commit: a thread of
// its own looks at the commit point file every `intervalMs` and, when it
// was replaced (another inode, time or size), has the identifier open the
// new state and swap it in (Identifier::reload). Requests in flight finish
// on the state they started with. Stops and joins when destroyed.
class CatalogueWatcher {
public:
    static constexpr int DEFAULT_INTERVAL_MS = 1000;

    CatalogueWatcher(Identifier& identifier, std::string commitPoint, int intervalMs = DEFAULT_INTERVAL_MS);
    ~CatalogueWatcher();
    CatalogueWatcher(const CatalogueWatcher&) = delete;
    CatalogueWatcher& operator=(const CatalogueWatcher&) = delete;

private:
    struct Seen {
        uint64_t inode = 0;
        int64_t modifiedNs = 0;
        int64_t size = -1;
        bool operator!=(const Seen& other) const
        {
            return inode != other.inode || modifiedNs != other.modifiedNs || size != other.size;
        }
    };
    Seen look() const;
    void run();

    Identifier& m_identifier;
    const std::string m_commitPoint;
    const int m_intervalMs;
    Seen m_seen;
    std::mutex m_mutex; // guards m_stopping, with m_wake
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the rest is set
};

} // namespace idserver
