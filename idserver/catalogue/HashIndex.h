#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// Where one landmark hash occurs: a song (by its position in the index's
// song list) and the anchor frame.
struct Posting {
    uint32_t song;
    uint32_t frame;
};

// Inverted index from hash to postings, laid out as one array of postings
// grouped by hash plus the start of each group. Built once, then only read,
// so any number of threads may look up at the same time.
//
// The same layout is kept in a file that processes map into memory instead
// of building the index: they start at once, share its pages, and loading
// has no peak. The file also holds the catalogue id of each song number and
// the catalogue's generation it was built from, so a stale file is noticed.
class HashIndex {
public:
    HashIndex() = default;
    ~HashIndex();
    HashIndex(const HashIndex&) = delete;
    HashIndex& operator=(const HashIndex&) = delete;

    // Collects a song's landmarks; `song` is the caller's dense song number.
    void add(uint32_t song, const std::vector<Landmark>& landmarks);
    // Groups what was added; call once before lookups.
    void finish();
    // An index of a few thousand hashes (one query's), taken as it is:
    // `hashes` sorted without repeats, the postings of hashes[i] at
    // postings[starts[i]] up to postings[starts[i + 1]], song numbers below
    // `songCount`. Only these hashes are kept, found by binary search,
    // instead of a table of every possible hash.
    void adoptSparse(std::vector<uint32_t> hashes, std::vector<uint32_t> starts, std::vector<Posting> postings,
                     size_t songCount);

    struct Range {
        const Posting* begin;
        const Posting* end;
    };
    Range lookup(uint32_t hash) const;

    // The peaks of a song number, packed and ordered (songPeaksOf).
    struct PeakRange {
        const uint32_t* begin;
        const uint32_t* end;
    };
    PeakRange songPeaks(uint32_t song) const;

    size_t postingCount() const { return m_postingCount; }
    size_t songCount() const { return m_songCount; }

    uint32_t maxFrame() const { return m_maxFrame; }
    size_t memoryBytes() const;

    // Writes the finished index to `path` (through a temporary file and a
    // rename, so a reader maps either the old file or the new one whole).
    Result writeFile(const std::string& path, int64_t generation, const std::vector<int64_t>& songIds) const;
    // Maps a file written by writeFile. RESULT_NOT_FOUND when there is none or
    // it was built from another generation of the catalogue.
    Result mapFile(const std::string& path, int64_t generation, std::vector<int64_t>& songIds);

private:
    std::vector<std::pair<uint32_t, Posting>> m_pending;
    std::vector<uint32_t> m_ownStarts;
    std::vector<Posting> m_ownPostings;
    std::vector<uint64_t> m_ownPeakStarts { 0 }; // song n's peaks: [starts[n], starts[n + 1])
    std::vector<uint32_t> m_ownPeaks;
    // What lookups read: the vectors above, or the mapped file.
    bool m_sparse = false;
    std::vector<uint32_t> m_sparseHashes; // the hashes present, sorted (sparse layout only)
    const uint32_t* m_starts = nullptr;
    const Posting* m_postings = nullptr;
    const uint64_t* m_peakStarts = nullptr;
    const uint32_t* m_peaks = nullptr;
    size_t m_postingCount = 0;
    size_t m_songCount = 0;
    uint32_t m_maxFrame = 0;
    void* m_mapped = nullptr;
    size_t m_mappedBytes = 0;
};

} // namespace idserver
