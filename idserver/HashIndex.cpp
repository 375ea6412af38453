/*
 * Gathers songs as a flat list of hash and posting pairs, then turns that list into a start table
 * and a posting array with one counting sort. A lookup is then two reads of the table; before the
 * sort it returns an empty range.
 */
#include "HashIndex.h"

#include <algorithm>

namespace idserver {

namespace {
constexpr uint32_t BUCKETS = 1u << HASH_BITS;

}

void HashIndex::add(uint32_t song, const std::vector<Landmark>& landmarks)
{
    for (const Landmark& l : landmarks) {
        m_pending.push_back({ l.hash & (BUCKETS - 1), { song, l.frame } });
        m_maxFrame = std::max(m_maxFrame, l.frame);
    }
    m_songCount = std::max(m_songCount, size_t(song) + 1);
}

void HashIndex::finish()
{
    // Counting sort by hash keeps the postings of one hash in insertion order.
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    // Counts sit one slot up so that the running sum yields starts: hashes 0, 2, 2 give 0, 1, 1,
    // 3, and hash 2 owns postings 1 up to 3.
    for (const auto& p : m_pending)
        ++starts[p.first + 1];
    for (uint32_t h = 0; h < BUCKETS; ++h)
        starts[h + 1] += starts[h];
    std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
    std::vector<Posting> postings(m_pending.size());
    for (const auto& p : m_pending)
        postings[fill[p.first]++] = p.second;
    m_starts = std::move(starts);
    m_postings = std::move(postings);
    m_pending.clear();
    m_pending.shrink_to_fit();
}

HashIndex::Range HashIndex::lookup(uint32_t hash) const
{
    if (m_starts.empty())
        return { nullptr, nullptr };
    hash &= BUCKETS - 1;
    return { m_postings.data() + m_starts[hash], m_postings.data() + m_starts[hash + 1] };
}

size_t HashIndex::memoryBytes() const
{
    return m_starts.size() * sizeof(uint32_t) + m_postings.size() * sizeof(Posting);
}

} // namespace idserver
