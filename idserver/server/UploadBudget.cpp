/*
 * Counts reserved bytes against a fixed limit under one mutex; a successful take needs a giveBack
 * of the same size.
 */
#include "server/UploadBudget.h"

#include <unistd.h>

#include <algorithm>

namespace idserver {

size_t UploadBudget::forThisMachine()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    size_t total = pages > 0 && pageSize > 0 ? size_t(pages) * size_t(pageSize) : 0;
    return std::max<size_t>(total / 8, size_t(64) << 20);
}

bool UploadBudget::take(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compared with what is left, as m_held + bytes could wrap; m_held never exceeds m_limit, so
    // the subtraction cannot.
    if (bytes > m_limit - m_held)
        return false;
    m_held += bytes;
    return true;
}

void UploadBudget::giveBack(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held -= std::min(bytes, m_held);
}

size_t UploadBudget::held()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

} // namespace idserver
