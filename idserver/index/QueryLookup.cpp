/*
 * Sorts a query's landmarks by hash and marks where each run of equal hashes starts.
 */
#include "index/QueryLookup.h"

#include <utility>

namespace idserver {

QueryLookup::QueryLookup(std::vector<Landmark> query)
    : m_byHash(std::move(query))
{
    std::sort(m_byHash.begin(), m_byHash.end(), [](const Landmark& a, const Landmark& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.frame < b.frame;
    });
    for (size_t i = 0; i < m_byHash.size(); ++i) {
        if (i == 0 || m_byHash[i].hash != m_byHash[i - 1].hash)
            m_runs.push_back(uint32_t(i));
    }
    // The closing end bounds the last run; an empty query leaves just {0}, no runs.
    m_runs.push_back(uint32_t(m_byHash.size()));
}

} // namespace idserver
