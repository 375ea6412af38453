#pragma once

#include <cstddef>
#include <mutex>

namespace idserver {

// The memory that bodies still arriving may hold all together. A body takes
// its share when its headers are in (what it announces, or the largest body
// when it does not say) and gives it back when its request ends; one that
// finds too little left is answered 503, so that a crowd of slow uploads
// cannot hold more than the machine can spare, whatever the connection cap.
// Shared by the server's threads.
class UploadBudget {
public:
    explicit UploadBudget(size_t bytes)
        : m_limit(bytes)
    {
    }
    // An eighth of the machine's memory, at least 64 MiB: the rest is the
    // catalogue's pages, the identifier's buffers and everything else.
    static size_t forThisMachine();

    // Takes `bytes` when they are left (true), else nothing.
    bool take(size_t bytes);
    void giveBack(size_t bytes);
    size_t limit() const { return m_limit; }
    size_t held();

private:
    const size_t m_limit;
    std::mutex m_mutex;
    size_t m_held = 0;
};

} // namespace idserver
