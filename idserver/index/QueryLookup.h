#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "index/HashIndex.h"

namespace idserver {

// One query's look-up in a hash index: what the matcher votes from and what
// the tracklist counts a block's starts from. The query's landmarks are
// taken in the order of their hashes, so a hash the query holds several
// times is read once and the reads go through the index in one direction;
// each distinct hash's postings are unpacked straight to the caller
// (HashIndex::forEachPosting, no buffer between), and the index's group
// starts and postings are asked for some hashes ahead of their reading, as
// the index is far larger than the processor's caches.
class QueryLookup {
public:
    explicit QueryLookup(std::vector<Landmark> query);

    // The query's landmarks by hash, then frame.
    const std::vector<Landmark>& byHash() const { return m_byHash; }
    // How many hits forEachHit gives at most: each landmark's postings,
    // counted from the group starts alone.
    // `Index` is a HashIndex or a SegmentedIndex.
    template<typename Index> size_t hitCount(const Index& index) const
    {
        return hitCount(index, [](uint32_t) { return true; });
    }
    // The same for the hashes `keep(hash)` lets through.
    template<typename Index, typename Keep> size_t hitCount(const Index& index, Keep&& keep) const
    {
        size_t count = 0;
        for (size_t r = 0; r + 1 < m_runs.size(); ++r) {
            const uint32_t hash = m_byHash[m_runs[r]].hash;
            if (keep(hash))
                count += index.postingsOf(hash) * (m_runs[r + 1] - m_runs[r]);
        }
        return count;
    }

    // Hands `visit(song, frame, first, end)` every posting of every distinct
    // hash that `keep(hash)` lets through; byHash()[first] up to
    // byHash()[end] are the query's landmarks of that hash. A mapped index is
    // a file: a posting out of range is passed over.
    template<typename Index, typename Keep, typename Visit>
    void forEachHit(const Index& index, Keep&& keep, Visit&& visit) const
    {
        const size_t songs = index.songCount();
        const uint32_t maxFrame = index.maxFrame();
        const size_t distinct = m_runs.size() - 1;
        constexpr size_t START_AHEAD = 16, POSTINGS_AHEAD = 8;
        for (size_t r = 0; r < std::min(distinct, START_AHEAD); ++r)
            index.prefetchStart(m_byHash[m_runs[r]].hash);
        for (size_t r = 0; r < std::min(distinct, POSTINGS_AHEAD); ++r)
            index.prefetchPostings(m_byHash[m_runs[r]].hash);
        for (size_t r = 0; r < distinct; ++r) {
            if (r + START_AHEAD < distinct)
                index.prefetchStart(m_byHash[m_runs[r + START_AHEAD]].hash);
            if (r + POSTINGS_AHEAD < distinct)
                index.prefetchPostings(m_byHash[m_runs[r + POSTINGS_AHEAD]].hash);
            const size_t first = m_runs[r], end = m_runs[r + 1];
            if (!keep(m_byHash[first].hash))
                continue;
            index.forEachPosting(m_byHash[first].hash, [&](uint32_t song, uint32_t frame) {
                if (song >= songs || frame > maxFrame)
                    return;
                visit(song, frame, first, end);
            });
        }
    }

    // The look-up and the offsets the matcher votes from and the tracklist
    // counts starts from: hands `count(song, offset)` every hit of every
    // distinct hash that `keep(hash)` lets through, its offset the
    // posting's frame less the query landmark's, plus `bias` (at least the
    // query's last frame, so that an offset is never below 0).
    template<typename Index, typename Keep, typename Count>
    void forEachOffset(const Index& index, uint32_t bias, Keep&& keep, Count&& count) const
    {
        forEachHit(index, keep, [&](uint32_t song, uint32_t frame, size_t first, size_t end) {
            const uint32_t biased = frame + bias;
            for (size_t k = first; k < end; ++k)
                count(song, biased - m_byHash[k].frame);
        });
    }

private:
    std::vector<Landmark> m_byHash;
    std::vector<uint32_t> m_runs; // where each hash's landmarks start in m_byHash, and their end
};

} // namespace idserver
