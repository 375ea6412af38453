#include "match/Matcher.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>

namespace idserver {

namespace {
// One posting as the query met it: its song above its offset (catalogue
// frame minus query frame, biased to stay positive), packed into a `Word`
// of 32 bits when the catalogue's song numbers and offsets fit, of 64 when
// they do not. The hits are written once and read once, all of them: half
// the bytes are half the traffic.
template<typename Word> struct HitLayout {
    unsigned offsetBits;
    Word pack(uint32_t song, uint32_t offset) const { return Word(Word(song) << offsetBits) | offset; }
    uint32_t song(Word hit) const { return uint32_t(hit >> offsetBits); }
    uint32_t offset(Word hit) const { return uint32_t(hit & ((Word(1) << offsetBits) - 1)); }
};

// The order of the shortlist: most landmarks first, then the lower song.
bool before(const MatchCandidate& a, const MatchCandidate& b)
{
    return a.count != b.count ? a.count > b.count : a.song < b.song;
}

// Stage two: the candidates' hits grouped by song, then each candidate's
// best offset from a histogram of its own offsets. The offsets' bins are
// kept as `Bin`, 16 bits when the longest song allows it: the grouping
// writes all over its array, and half the bytes keep it in the cache.
template<typename Bin, typename Word>
std::vector<MatchCandidate>
countOffsets(const Word* hits, size_t hitCount, HitLayout<Word> layout, const std::vector<uint32_t>& songHits,
             const std::vector<std::pair<int, uint32_t>>& best, size_t keep, size_t bins, uint64_t bias)
{
    // The candidates' hits grouped by song. The others are all written to
    // one place past the candidates' that never moves on, so that the loop
    // never branches on whether a song is one and the room is the
    // candidates' alone.
    std::vector<uint32_t> slotOf(songHits.size(), uint32_t(keep));
    std::vector<uint32_t> slotStart(keep + 1, 0);
    for (size_t i = 0; i < keep; ++i) {
        slotOf[best[i].second] = uint32_t(i);
        slotStart[i + 1] = slotStart[i] + songHits[best[i].second];
    }
    std::vector<uint32_t> slotFill(slotStart.begin(), slotStart.end());
    std::vector<uint32_t> step(keep + 1, 1);
    step[keep] = 0;
    auto grouped = std::make_unique_for_overwrite<Bin[]>(slotStart[keep] + size_t(1));
    for (size_t k = 0; k < hitCount; ++k) {
        const uint32_t slot = slotOf[layout.song(hits[k])];
        grouped[slotFill[slot]] = Bin(layout.offset(hits[k]) / Matcher::OFFSET_BIN_FRAMES);
        slotFill[slot] += step[slot];
    }

    // Each song's best bin, counting the bins on either side as well; the
    // first such bin when several draw as many.
    std::vector<uint32_t> histogram(bins + 1, 0);
    std::vector<MatchCandidate> shortlist;
    for (size_t i = 0; i < keep; ++i) {
        const Bin* begin = grouped.get() + slotStart[i];
        const Bin* end = grouped.get() + slotStart[i + 1];
        if (begin == end)
            continue;
        for (const Bin* b = begin; b != end; ++b)
            ++histogram[*b];
        MatchCandidate top { best[i].second, 0, 0 };
        uint32_t topBin = 0;
        for (const Bin* b = begin; b != end; ++b) {
            const int window = int(histogram[*b - 1u] + histogram[*b] + histogram[*b + 1u]);
            if (window > top.count || (window == top.count && *b < topBin)) {
                top.count = window;
                topBin = *b;
            }
        }
        for (const Bin* b = begin; b != end; ++b)
            histogram[*b] = 0;
        top.offsetFrames = int32_t(int64_t(topBin) * Matcher::OFFSET_BIN_FRAMES - int64_t(bias));
        if (shortlist.size() == Matcher::SHORTLIST && !before(top, shortlist.back()))
            continue;
        if (shortlist.size() == Matcher::SHORTLIST)
            shortlist.pop_back();
        shortlist.insert(std::upper_bound(shortlist.begin(), shortlist.end(), top, before), top);
    }
    return shortlist;
}

// Both stages over the query's look-up, with the hits packed as `layout`
// says.
template<typename Word, typename Votes>
std::vector<MatchCandidate> stages(const SegmentedIndex& index, const QueryLookup& lookup, const Votes& votes,
                                   bool anyCrowded, size_t hitCount, uint64_t bias, HitLayout<Word> layout)
{
    const size_t songs = index.songCount();
    const uint32_t maxFrame = index.maxFrame();
    const size_t cellsPerSong = size_t((maxFrame + bias) >> Matcher::COARSE_SHIFT) + 2;
    const size_t bins = size_t((maxFrame + bias) / Matcher::OFFSET_BIN_FRAMES) + 2;
    std::vector<uint16_t> cells(songs * cellsPerSong, 0);
    std::vector<uint32_t> songHits(songs, 0);
    // Written before they are read, so never cleared: hitCount is what the
    // look-up visits (both read the same group starts), less any posting
    // passed over.
    auto hits = std::make_unique_for_overwrite<Word[]>(hitCount);
    size_t hitsKept = 0;
    uint16_t* const cellData = cells.data();
    uint32_t* const songHitData = songHits.data();
    Word* const hitData = hits.get();
    lookup.forEachOffset(index, uint32_t(bias), votes, [&](uint32_t song, uint32_t offset) {
        ++songHitData[song];
        uint16_t& cell = cellData[song * cellsPerSong + (offset >> Matcher::COARSE_SHIFT)];
        cell = uint16_t(cell + (cell != UINT16_MAX));
        hitData[hitsKept++] = layout.pack(song, offset);
    });

    // The candidates: the songs whose best pair of neighbouring stretches
    // drew the most votes.
    std::vector<std::pair<int, uint32_t>> best(songs);
    for (size_t song = 0; song < songs; ++song) {
        const uint16_t* row = &cells[song * cellsPerSong];
        int top = 0;
        for (size_t c = 0; c + 1 < cellsPerSong; ++c)
            top = std::max(top, int(row[c]) + int(row[c + 1]));
        best[song] = { top, uint32_t(song) };
    }
    const size_t keep = std::min(songs, Matcher::CANDIDATES);
    std::nth_element(best.begin(), best.begin() + long(keep) - 1, best.end(), std::greater<>());

    // The crowded groups' postings, read after the vote for the candidates
    // alone: their exact offsets are counted from every hash of the query,
    // while the other songs' hits in those groups cost a read and a test
    // instead of a vote, a kept hit and its grouping.
    if (anyCrowded) {
        std::vector<uint8_t> candidate(songs, 0);
        for (size_t i = 0; i < keep; ++i)
            candidate[best[i].second] = 1;
        const uint8_t* const isCandidate = candidate.data();
        lookup.forEachOffset(
            index, uint32_t(bias), [&](uint32_t hash) { return !votes(hash); },
            [&](uint32_t song, uint32_t offset) {
                if (!isCandidate[song])
                    return;
                ++songHitData[song];
                hitData[hitsKept++] = layout.pack(song, offset);
            });
    }

    // Offsets are biased to at least 1, so each bin has one below it.
    return bins <= UINT16_MAX ? countOffsets<uint16_t>(hits.get(), hitsKept, layout, songHits, best, keep, bins, bias)
                              : countOffsets<uint32_t>(hits.get(), hitsKept, layout, songHits, best, keep, bins, bias);
}
} // namespace

// Every posting of the query is read once. Stage one: coarse votes per song
// and stretch of about two seconds, in a dense array that stays in the
// processor's cache, and each hit kept. The songs whose best pair of
// neighbouring stretches drew the most votes are the candidates; stage two
// counts their exact offsets from the kept hits, song by song, in a
// histogram of one song's offsets that stays in the cache.
MatchResult Matcher::match(const std::vector<Landmark>& query) const
{
    MatchResult result;
    const size_t songs = m_index.songCount();
    if (songs == 0)
        return result;
    // Offsets may be negative (a clip that starts before frame 0 of its match),
    // so they are biased by the longest query before being binned.
    uint32_t queryFrames = 0;
    for (const Landmark& l : query)
        queryFrames = std::max(queryFrames, l.frame);
    const uint64_t bias = uint64_t(queryFrames) + 1;
    const uint32_t maxFrame = m_index.maxFrame();
    // A mapped index is a file: one whose frames cannot be offsets is not searched.
    if (uint64_t(maxFrame) + bias + 2 >= UINT32_MAX)
        return result;

    // The buffers live for one query. A query meets up to hundreds of
    // thousands of postings, and a buffer kept per thread kept what its
    // largest query needed on every thread of the server: memory grew with
    // which threads had met which queries. Freed, they go back to the
    // allocator, which keeps them for the next query on any thread (main.cpp).
    //
    // The query's landmarks by hash (QueryLookup). Every hit is kept, so
    // their number is counted first (from the group starts alone) and the
    // room taken once.
    const QueryLookup lookup(query);
    const size_t cap = m_maxGroupPostings;
    const SegmentedIndex& index = m_index;
    auto votes = [cap, &index](uint32_t hash) { return cap == SIZE_MAX || index.postingsOf(hash) <= cap; };
    const size_t hitCount = lookup.hitCount(m_index);
    // Song numbers and offsets in 32 bits when they fit (with a bit to
    // spare, so that an offset's mask is one).
    const unsigned offsetBits = unsigned(std::bit_width(uint64_t(maxFrame) + bias));
    const unsigned songBits = unsigned(std::bit_width(uint64_t(songs - 1)));
    std::vector<MatchCandidate> shortlist = offsetBits + songBits < 32
        ? stages<uint32_t>(m_index, lookup, votes, cap != SIZE_MAX, hitCount, bias, HitLayout<uint32_t> { offsetBits })
        : stages<uint64_t>(m_index, lookup, votes, cap != SIZE_MAX, hitCount, bias, HitLayout<uint64_t> { offsetBits });
    if (shortlist.empty())
        return result;
    result.hasCandidate = true;
    result.song = shortlist.front().song;
    result.offsetFrames = shortlist.front().offsetFrames;
    result.count = shortlist.front().count;
    // What chance gives this query: the best other song.
    result.background = shortlist.size() > 1 ? shortlist[1].count : 0;
    result.score = result.count - result.background;
    result.candidates = std::move(shortlist);
    return result;
}

} // namespace idserver
