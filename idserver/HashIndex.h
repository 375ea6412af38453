#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FingerprintSettings.h"

namespace idserver {

// Where one landmark hash occurs: a song (by its position in the index's
// song list) and the anchor frame.
struct Posting {
    uint32_t song;
    uint32_t frame;
};

// In-memory inverted index from hash to postings, laid out as one array of
// postings grouped by hash plus the start of each group. Built once, then
// only read, so any number of threads may look up at the same time.
class HashIndex {
public:
    // Collects a song's landmarks; `song` is the caller's dense song number.
    void add(uint32_t song, const std::vector<Landmark>& landmarks);
    // Groups what was added; call once before lookups.
    void finish();

    struct Range {
        const Posting* begin;
        const Posting* end;
    };
    Range lookup(uint32_t hash) const;

    size_t postingCount() const { return m_postings.size(); }
    size_t songCount() const { return m_songCount; }

    uint32_t maxFrame() const { return m_maxFrame; }
    size_t memoryBytes() const;

private:
    std::vector<std::pair<uint32_t, Posting>> m_pending;
    std::vector<uint32_t> m_starts;
    std::vector<Posting> m_postings;
    size_t m_songCount = 0;
    uint32_t m_maxFrame = 0;
};

} // namespace idserver
