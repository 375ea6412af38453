#include "match/Matcher.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace idserver {

namespace {
struct Run {
    uint64_t key;
    int count;
};

int bitsFor(uint64_t value)
{
    int bits = 1;
    while (bits < 64 && (value >> bits) != 0)
        ++bits;
    return bits;
}

// Least-significant-digit radix sort on the low `bits` bits, 16 at a time:
// a few passes over the keys instead of a comparison sort, which is what
// keeps a query against a large catalogue within milliseconds.
void radixSort(std::vector<uint64_t>& keys, std::vector<uint64_t>& buffer, int bits)
{
    buffer.resize(keys.size());
    static thread_local std::vector<uint32_t> counts(1u << 16);
    for (int shift = 0; shift < bits; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (uint64_t k : keys)
            ++counts[(k >> shift) & 0xFFFF];
        uint32_t sum = 0;
        for (uint32_t& c : counts) {
            uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (uint64_t k : keys)
            buffer[counts[(k >> shift) & 0xFFFF]++] = k;
        keys.swap(buffer);
    }
}
} // namespace

// Stage one of a match: coarse votes per song and stretch of about two
// seconds, in a dense array that stays in the processor's cache. Returns the
// songs whose best pair of neighbouring stretches drew the most votes.
std::vector<uint8_t> Matcher::candidates(const std::vector<Landmark>& query, int64_t bias) const
{
    const size_t songs = m_index.songCount();
    const size_t cellsPerSong = size_t((int64_t(m_index.maxFrame()) + bias) >> COARSE_SHIFT) + 2;
    static thread_local std::vector<uint16_t> cells;
    cells.assign(songs * cellsPerSong, 0);
    const uint32_t maxFrame = m_index.maxFrame();
    for (const Landmark& l : query) {
        HashIndex::Range range = m_index.lookup(l.hash);
        for (const Posting* p = range.begin; p != range.end; ++p) {
            // A mapped index is a file: a posting out of range is passed over.
            if (p->song >= songs || p->frame > maxFrame)
                continue;
            uint16_t& cell
                = cells[p->song * cellsPerSong + size_t((int64_t(p->frame) - int64_t(l.frame) + bias) >> COARSE_SHIFT)];
            if (cell != UINT16_MAX)
                ++cell;
        }
    }
    std::vector<std::pair<int, uint32_t>> best(songs);
    for (size_t song = 0; song < songs; ++song) {
        const uint16_t* row = &cells[song * cellsPerSong];
        int top = 0;
        for (size_t c = 0; c + 1 < cellsPerSong; ++c)
            top = std::max(top, int(row[c]) + int(row[c + 1]));
        best[song] = { top, uint32_t(song) };
    }
    size_t keep = std::min(songs, CANDIDATES);
    std::nth_element(best.begin(), best.begin() + long(keep) - 1, best.end(), std::greater<>());
    std::vector<uint8_t> chosen(songs, 0);
    for (size_t i = 0; i < keep; ++i)
        chosen[best[i].second] = 1;
    return chosen;
}

MatchResult Matcher::match(const std::vector<Landmark>& query) const
{
    MatchResult result;
    if (m_index.songCount() == 0)
        return result;
    // Offsets may be negative (a clip that starts before frame 0 of its match),
    // so they are biased by the longest query before being binned.
    uint32_t queryFrames = 0;
    for (const Landmark& l : query)
        queryFrames = std::max(queryFrames, l.frame);
    const int64_t bias = int64_t(queryFrames) + 1;
    const int binBits = bitsFor(uint64_t((int64_t(m_index.maxFrame()) + bias) / OFFSET_BIN_FRAMES + 2));
    std::vector<uint8_t> chosen = candidates(query, bias);
    // Stage two: exact offsets for the candidates only. Buffers are kept per
    // thread, as a query touches up to hundreds of thousands of hits.
    static thread_local std::vector<uint64_t> keys, buffer;
    static thread_local std::vector<Run> runs;
    keys.clear();
    runs.clear();
    for (const Landmark& l : query) {
        HashIndex::Range range = m_index.lookup(l.hash);
        for (const Posting* p = range.begin; p != range.end; ++p) {
            if (p->song >= chosen.size() || p->frame > m_index.maxFrame() || !chosen[p->song])
                continue;
            uint64_t bin = uint64_t((int64_t(p->frame) - int64_t(l.frame) + bias) / OFFSET_BIN_FRAMES);
            keys.push_back((uint64_t(p->song) << binBits) | bin);
        }
    }
    radixSort(keys, buffer, binBits + bitsFor(m_index.songCount()));
    auto songOf = [&](uint64_t key) { return uint32_t(key >> binBits); };
    auto offsetOf = [&](uint64_t key) {
        return int32_t(int64_t(key & ((uint64_t(1) << binBits) - 1)) * OFFSET_BIN_FRAMES - bias);
    };
    for (uint64_t key : keys) {
        if (!runs.empty() && runs.back().key == key) {
            ++runs.back().count;
        } else {
            runs.push_back({ key, 1 });
        }
    }

    int secondCount = 0;
    static thread_local std::vector<MatchCandidate> perSong;
    perSong.clear();
    for (size_t i = 0; i < runs.size(); ++i) {
        int window = runs[i].count;
        if (i > 0 && runs[i - 1].key + 1 == runs[i].key)
            window += runs[i - 1].count;
        if (i + 1 < runs.size() && runs[i + 1].key == runs[i].key + 1)
            window += runs[i + 1].count;
        uint32_t song = songOf(runs[i].key);
        if (perSong.empty() || perSong.back().song != song)
            perSong.push_back({ song, offsetOf(runs[i].key), window });
        else if (window > perSong.back().count)
            perSong.back() = { song, offsetOf(runs[i].key), window };
        if (result.hasCandidate && song == result.song) {
            if (window > result.count) {
                result.count = window;
                result.offsetFrames = offsetOf(runs[i].key);
            }
        } else if (window > result.count) {
            secondCount = std::max(secondCount, result.count);
            result.hasCandidate = true;
            result.song = song;
            result.count = window;
            result.offsetFrames = offsetOf(runs[i].key);
        } else {
            secondCount = std::max(secondCount, window);
        }
    }
    size_t keep = std::min(perSong.size(), SHORTLIST);
    std::partial_sort(perSong.begin(), perSong.begin() + long(keep), perSong.end(),
                      [](const MatchCandidate& a, const MatchCandidate& b) {
                          return a.count != b.count ? a.count > b.count : a.song < b.song;
                      });
    result.candidates.assign(perSong.begin(), perSong.begin() + long(keep));
    result.background = secondCount;
    result.score = result.count - secondCount;
    return result;
}

} // namespace idserver
