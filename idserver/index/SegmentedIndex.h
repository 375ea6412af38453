#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "index/HashIndex.h"

namespace idserver {

// The catalogue's postings as they are searched: one HashIndex or several
// (a folder's segments, each written once and then only read), seen as one
// index whose song numbers run through the pieces in order. A song marked
// gone (removed, or replaced by a copy in a later piece) keeps its number
// but none of its postings is visited, until a merge drops it.
//
// The pieces are shared (shared_ptr) so that a new view made after a change
// maps only the pieces that are new, and a view in use keeps its pieces
// until its last reader lets go.
class SegmentedIndex {
public:
    SegmentedIndex() = default;
    // A view of one index the caller keeps alive (the query's own index
    // made from a cluster's postings).
    explicit SegmentedIndex(const HashIndex& only);

    // Adds a piece after the others; `songIds` are the catalogue ids of its
    // song numbers, `gone` (empty, or one flag a song) those left out.
    void addPiece(std::shared_ptr<const HashIndex> piece, std::vector<int64_t> songIds, std::vector<bool> gone = {});

    size_t songCount() const { return m_songIds.size(); }
    // The songs not gone.
    size_t liveSongCount() const { return m_liveSongs; }
    size_t pieceCount() const { return m_pieces.size(); }
    uint32_t maxFrame() const { return m_maxFrame; }
    // Postings of every piece, the gone songs' included.
    size_t postingCount() const { return m_postingCount; }
    const std::vector<int64_t>& songIds() const { return m_songIds; }
    bool isGone(uint32_t song) const { return song < m_gone.size() && m_gone[song]; }
    const HashIndex& piece(size_t i) const { return *m_pieces[i].index; }

    // The postings of `hash` in every piece, in the pieces' order, with
    // song numbers of this view; those of gone songs are passed over.
    template<typename Visit> void forEachPosting(uint32_t hash, Visit&& visit) const
    {
        // One piece whole: its song numbers are the view's, and a caller
        // checks them against songCount() as it would for one index.
        if (m_pieces.size() == 1 && !m_pieces[0].anyGone) {
            m_pieces[0].index->forEachPosting(hash, visit);
            return;
        }
        for (const Piece& p : m_pieces) {
            const uint32_t base = p.base, count = p.songCount;
            if (!p.anyGone) {
                p.index->forEachPosting(hash, [&](uint32_t song, uint32_t frame) {
                    if (song < count)
                        visit(base + song, frame);
                });
                continue;
            }
            const std::vector<bool>& gone = m_gone;
            p.index->forEachPosting(hash, [&](uint32_t song, uint32_t frame) {
                if (song < count && !gone[base + song])
                    visit(base + song, frame);
            });
        }
    }
    // How many postings `hash` has in all (a bound: gone songs' count too).
    size_t postingsOf(uint32_t hash) const
    {
        size_t n = 0;
        for (const Piece& p : m_pieces)
            n += p.index->postingsOf(hash);
        return n;
    }
    void prefetchStart(uint32_t hash) const
    {
        for (const Piece& p : m_pieces)
            p.index->prefetchStart(hash);
    }
    void prefetchPostings(uint32_t hash) const
    {
        for (const Piece& p : m_pieces)
            p.index->prefetchPostings(hash);
    }
    // The postings of a hash gathered into a buffer of the calling thread:
    // the range holds until its next lookup.
    HashIndex::Range lookup(uint32_t hash) const;
    // Reads every piece's pages in (HashIndex::readIn).
    void readIn() const
    {
        for (const Piece& p : m_pieces)
            p.index->readIn();
    }
    // The peaks of a song by its number in this view (none for a gone song).
    HashIndex::PeakRange songPeaks(uint32_t song, std::vector<uint32_t>& storage) const;

private:
    struct Piece {
        std::shared_ptr<const HashIndex> index;
        uint32_t base = 0;
        uint32_t songCount = 0;
        bool anyGone = false;
    };
    std::vector<Piece> m_pieces;
    std::vector<int64_t> m_songIds;
    std::vector<bool> m_gone;
    uint32_t m_maxFrame = 0;
    size_t m_postingCount = 0;
    size_t m_liveSongs = 0;
};

} // namespace idserver
