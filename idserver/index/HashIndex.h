#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// A posting is packed into as few bits as the catalogue needs (its song
// number above its frame: 21 bits for 1,000 songs of a minute, 26 for 1,000
// of up to 17 minutes),
// and a song's peaks are kept as frame steps and bins (about 2 bytes a
// peak). The same layout is kept in a file that processes map into memory
// instead of building the index: they start at once, share its pages, and
// loading has no peak. The file also holds the catalogue id of each song
// number and the catalogue's generation it was built from, so a stale file
// is noticed. Being every song's landmarks, it is also where a folder
// catalogue keeps them once written (SqliteCatalogue::adoptIndexFile).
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
    // The postings of a hash. Packed postings are unpacked into a buffer of
    // the calling thread: the range holds until its next lookup.
    Range lookup(uint32_t hash) const;
    // The same postings handed to `visit(song, frame)` one by one as they
    // are unpacked, with no buffer between: what a search that reads each
    // posting once uses.
    template<typename Visit> void forEachPosting(uint32_t hash, Visit&& visit) const
    {
        if (m_sparse) {
            Range range = lookup(hash);
            for (const Posting* p = range.begin; p != range.end; ++p)
                visit(p->song, p->frame);
            return;
        }
        if (!m_blockStarts)
            return;
        hash &= (uint32_t(1) << HASH_BITS) - 1;
        const uint32_t first = groupStart(hash), end = groupStart(hash + 1);
        // Copied out of the object: what `visit` stores could otherwise be
        // taken to change them, and they would be read again every posting.
        const uint8_t* const packed = m_packed;
        const uint32_t postingBits = m_postingBits, frameBits = m_frameBits;
        const uint64_t postingMask = postingBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << postingBits) - 1;
        const uint64_t frameMask = (uint64_t(1) << frameBits) - 1;
        uint64_t at = uint64_t(first) * postingBits;
        for (uint32_t i = first; i < end; ++i, at += postingBits) {
            uint64_t word;
            std::memcpy(&word, packed + (at >> 3), sizeof word);
            word = (word >> (at & 7)) & postingMask;
            visit(uint32_t(word >> frameBits), uint32_t(word & frameMask));
        }
    }

    // How many postings `hash` has, without reading them.
    size_t postingsOf(uint32_t hash) const
    {
        if (m_sparse) {
            Range range = lookup(hash);
            return size_t(range.end - range.begin);
        }
        if (!m_blockStarts)
            return 0;
        hash &= (uint32_t(1) << HASH_BITS) - 1;
        return size_t(groupStart(hash + 1) - groupStart(hash));
    }

    // Asks the processor to fetch what a lookup of `hash` reads, ahead of
    // it: a search that knows its next hashes calls `prefetchStart` some
    // hashes ahead and `prefetchPostings` fewer (it reads the start).
    void prefetchStart(uint32_t hash) const
    {
        if (m_sparse || !m_blockStarts)
            return;
        hash &= (uint32_t(1) << HASH_BITS) - 1;
        __builtin_prefetch(m_offsets + hash);
        __builtin_prefetch(m_blockStarts + (hash >> m_blockShift));
    }
    void prefetchPostings(uint32_t hash) const
    {
        if (m_sparse || !m_blockStarts)
            return;
        hash &= (uint32_t(1) << HASH_BITS) - 1;
        const uint8_t* from = m_packed + ((uint64_t(groupStart(hash)) * m_postingBits) >> 3);
        const uint8_t* to = m_packed + ((uint64_t(groupStart(hash + 1)) * m_postingBits) >> 3);
        for (int line = 0; line < 8 && from + line * 64 <= to; ++line)
            __builtin_prefetch(from + line * 64);
    }

    // The peaks of a song number, packed and ordered (songPeaksOf), unpacked
    // into `storage`.
    struct PeakRange {
        const uint32_t* begin;
        const uint32_t* end;
    };
    PeakRange songPeaks(uint32_t song, std::vector<uint32_t>& storage) const;
    // Every song's landmarks, by song number, read back from the postings.
    std::vector<std::vector<Landmark>> songLandmarks() const;
    // The landmarks of the song numbers `songs` only, appended to out[i] for
    // songs[i] (which a caller that knows their counts reserves), in one
    // pass over the postings: a few songs of a large index are read back
    // in memory of their own size.
    void songLandmarks(const std::vector<uint32_t>& songs, std::vector<std::vector<Landmark>>& out) const;

    // Reads every page of a mapped file in, so that a long-running reader's
    // resident memory is what it will stay and its first lookups do not
    // wait for the pages (shared with every other process that maps it).
    void readIn() const;

    size_t postingCount() const { return m_postingCount; }
    size_t songCount() const { return m_songCount; }

    uint32_t maxFrame() const { return m_maxFrame; }
    size_t memoryBytes() const;

    // Writes the finished index to `path` as it is (a caller that replaces
    // a file writes beside it and renames, so a reader maps either the old
    // file or the new one whole).
    Result writeFile(const std::string& path, int64_t generation, const std::vector<int64_t>& songIds) const;
    // Maps a file written by writeFile. RESULT_NOT_FOUND when there is none,
    // it is damaged or of another version, or it was built from another
    // generation of the catalogue (any generation when `generation` is
    // ANY_GENERATION).
    static constexpr int64_t ANY_GENERATION = INT64_MIN;
    Result mapFile(const std::string& path, int64_t generation, std::vector<int64_t>& songIds);

    // Writes one file of writeFile's form from several finished indexes, in
    // their order: the songs of parts[i] with keep[i][song] set, numbered on
    // from the previous part's, with their catalogue ids from ids[i]. The
    // postings are read hash by hash from every part and written as they
    // come, so memory stays the same whatever the parts hold (the group
    // starts, 6 MB, and a write buffer).
    static Result writeMerged(const std::string& path, const std::vector<const HashIndex*>& parts,
                              const std::vector<std::vector<bool>>& keep, const std::vector<std::vector<int64_t>>& ids,
                              int64_t generation);

private:
    void packPostings(const std::vector<Posting>& postings);
    void packStarts(const std::vector<uint32_t>& starts);
    uint32_t groupStart(uint32_t hash) const { return m_blockStarts[hash >> m_blockShift] + m_offsets[hash]; }
    void unmap();
    std::vector<std::pair<uint32_t, Posting>> m_pending;
    std::vector<uint32_t> m_ownStarts; // sparse layout only
    std::vector<uint32_t> m_ownBlockStarts;
    std::vector<uint16_t> m_ownOffsets;
    std::vector<uint8_t> m_ownPacked;            // postings, m_postingBits each
    std::vector<Posting> m_ownPostings;          // sparse layout only
    std::vector<uint64_t> m_ownPeakStarts { 0 }; // song n's peak bytes: [starts[n], starts[n + 1])
    std::vector<uint8_t> m_ownPeaks;
    // What lookups read: the vectors above, or the mapped file.
    bool m_sparse = false;
    std::vector<uint32_t> m_sparseHashes; // the hashes present, sorted (sparse layout only)
    const uint32_t* m_starts = nullptr;   // sparse layout only
    const uint32_t* m_blockStarts = nullptr;
    const uint16_t* m_offsets = nullptr;
    uint32_t m_blockShift = 0;
    const uint8_t* m_packed = nullptr;
    const Posting* m_postings = nullptr; // sparse layout only
    const uint64_t* m_peakStarts = nullptr;
    const uint8_t* m_peaks = nullptr;
    uint32_t m_postingBits = 0;
    uint32_t m_frameBits = 0;
    size_t m_postingCount = 0;
    size_t m_songCount = 0;
    uint32_t m_maxFrame = 0;
    void* m_mapped = nullptr;
    size_t m_mappedBytes = 0;
};

} // namespace idserver
