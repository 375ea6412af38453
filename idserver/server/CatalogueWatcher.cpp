/*
 * Polls a file's identity from a background thread and reloads the identifier when it differs from
 * the last look. The destructor sets the flag under the mutex, wakes the thread and waits for it.
 */
#include "server/CatalogueWatcher.h"

#include <sys/stat.h>

#include <chrono>

#include "base/Log.h"

namespace idserver {

CatalogueWatcher::CatalogueWatcher(Identifier& identifier, std::string commitPoint, int intervalMs)
    : m_identifier(identifier)
    , m_commitPoint(std::move(commitPoint))
    , m_intervalMs(intervalMs)
    , m_seen(look())
    , m_thread([this] { run(); })
{
}

CatalogueWatcher::~CatalogueWatcher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

CatalogueWatcher::Seen CatalogueWatcher::look() const
{
    struct stat info { };
    Seen seen;
    if (stat(m_commitPoint.c_str(), &info) == 0) {
        seen.inode = uint64_t(info.st_ino);
        seen.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        seen.size = int64_t(info.st_size);
    }
    // A missing file keeps size -1, so it differs from an empty one.
    return seen;
}

void CatalogueWatcher::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stopping; })) {
        const Seen now = look();
        if (!(now != m_seen))
            continue;
        // Lets the destructor set the flag during a slow reload.
        lock.unlock();
        const Result result = m_identifier.reload();
        if (result == RESULT_OK) {
            logLine("serve",
                    "the catalogue changed: answering from " + std::to_string(m_identifier.index().liveSongCount())
                        + " songs as committed at " + std::to_string(m_identifier.changedMs()) + " ms");
        } else {
            // The state before stays in use; the next change is tried again.
            logLine("serve", std::string("the catalogue changed but cannot be opened: ") + resultName(result));
        }
        lock.lock();
        // Stores the look from before the reload, so a commit made meanwhile still shows as a
        // change.
        m_seen = now;
    }
}

} // namespace idserver
