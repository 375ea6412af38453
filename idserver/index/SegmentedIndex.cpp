/*
 * Joins several indexes under one run of song numbers: addPiece gives each piece the next free
 * number as its base, and lookups add that base while songPeaks subtracts it to ask the piece.
 */
#include "index/SegmentedIndex.h"

#include <algorithm>

namespace idserver {

SegmentedIndex::SegmentedIndex(const HashIndex& only)
{
    // Not owned: the caller keeps `only` alive as long as this view.
    std::shared_ptr<const HashIndex> borrowed(&only, [](const HashIndex*) {});
    std::vector<int64_t> numbers(only.songCount());
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = int64_t(i);
    addPiece(std::move(borrowed), std::move(numbers));
}

void SegmentedIndex::addPiece(std::shared_ptr<const HashIndex> piece, std::vector<int64_t> songIds,
                              std::vector<bool> gone)
{
    Piece p;
    p.base = uint32_t(m_songIds.size());
    // Ids and flags are both cut or filled to this count, so m_songIds and m_gone stay equally
    // long and one song number indexes both.
    p.songCount = uint32_t(std::min(songIds.size(), piece->songCount()));
    songIds.resize(p.songCount);
    gone.resize(p.songCount, false);
    p.anyGone = std::find(gone.begin(), gone.end(), true) != gone.end();
    m_liveSongs += size_t(std::count(gone.begin(), gone.end(), false));
    m_maxFrame = std::max(m_maxFrame, piece->maxFrame());
    m_postingCount += piece->postingCount();
    m_songIds.insert(m_songIds.end(), songIds.begin(), songIds.end());
    m_gone.insert(m_gone.end(), gone.begin(), gone.end());
    p.index = std::move(piece);
    m_pieces.push_back(std::move(p));
}

HashIndex::Range SegmentedIndex::lookup(uint32_t hash) const
{
    static thread_local std::vector<Posting> gathered;
    gathered.clear();
    forEachPosting(hash, [](uint32_t song, uint32_t frame) { gathered.push_back({ song, frame }); });
    return { gathered.data(), gathered.data() + gathered.size() };
}

HashIndex::PeakRange SegmentedIndex::songPeaks(uint32_t song, std::vector<uint32_t>& storage) const
{
    storage.clear();
    if (song >= m_songIds.size() || m_gone[song])
        return { nullptr, nullptr };
    // Finds the first piece whose base is above `song` and steps back one: with bases 0, 3 and 5,
    // song 4 stops at 5 and belongs to base 3. The range check above ensures a piece to step back
    // to; of pieces sharing a base, the last is the one with songs.
    auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), song,
                                  [](uint32_t s, const Piece& p) { return s < p.base; });
    const Piece& p = *(after - 1);
    return p.index->songPeaks(song - p.base, storage);
}

} // namespace idserver
