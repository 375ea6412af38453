/*
 * Finds pairs of songs whose stored peaks largely coincide at one offset. Worker threads take song
 * numbers from a shared counter. For each song, a stretch from its middle is matched against the
 * index as a clip, and every other live candidate is then compared peak by peak over the whole
 * overlap. Each worker gathers its pairs privately and adds them under a lock at the end; after
 * the join the list is sorted and reduced to one entry per pair.
 */
#include "match/DuplicateFinder.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "fingerprint/Fingerprinter.h"
#include "fingerprint/LandmarkHasher.h"
#include "match/Matcher.h"

namespace idserver {

namespace {
// The frame sits above the low eight bits, which hold the bin, so ascending peaks are in time
// order and the last one gives the song's length.
int32_t frameOf(uint32_t peak)
{
    return int32_t(peak >> 8);
}

// Needs `peaks` sorted ascending for the binary search. The lower bound stops at 0 because a
// negative frame cannot be packed.
bool holds(const std::vector<uint32_t>& peaks, int32_t frame, uint32_t bin)
{
    for (int32_t f = std::max(0, frame - 1); f <= frame + 1; ++f) {
        if (std::binary_search(peaks.begin(), peaks.end(), packPeak(f, int32_t(bin))))
            return true;
    }
    return false;
}
} // namespace

double DuplicateFinder::sharedShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                    int32_t offsetFrames) const
{
    if (a.empty() || b.empty())
        return 0;
    const int32_t aLength = frameOf(a.back()) + 1, bLength = frameOf(b.back()) + 1;
    // The stretch they share, in a's frames.
    const int32_t from = std::max(0, -offsetFrames), to = std::min(aLength, bLength - offsetFrames);
    // With a of 1000 frames, b of 5000 and offset -50, the stretch runs from 50 to 1000: 950
    // frames, over the 900 that a minOverlap of 0.9 asks.
    if (to <= from || double(to - from) < m_settings.minOverlap * double(std::min(aLength, bLength)))
        return 0;
    int found[4] = { 0, 0, 0, 0 }, total[4] = { 0, 0, 0, 0 };
    for (uint32_t peak : a) {
        const int32_t frame = frameOf(peak);
        if (frame < from || frame >= to)
            continue;
        // Widened to 64 bits so that the product cannot overflow. In a stretch from 50 to 1000,
        // frame 525 gives 475 * 4 / 950 = 2, the third quarter.
        const int quarter = std::min(3, int(int64_t(frame - from) * 4 / (to - from)));
        ++total[quarter];
        found[quarter] += holds(b, frame + offsetFrames, peak & 0xFF);
    }
    int allFound = 0, all = 0;
    for (int q = 0; q < 4; ++q) {
        // A quarter without peaks gives no evidence and rejects the pair, which also keeps `all`
        // above zero for the division below.
        if (total[q] == 0 || double(found[q]) < m_settings.minQuarterShare * double(total[q]))
            return 0;
        allFound += found[q];
        all += total[q];
    }
    const double share = double(allFound) / double(all);
    return share >= m_settings.minShare ? share : 0;
}

void DuplicateFinder::findFor(uint32_t song, std::vector<DuplicatePair>& found) const
{
    std::vector<uint32_t> own, other;
    m_index.songPeaks(song, own);
    if (own.empty())
        return;
    std::vector<uint32_t> mine(own.begin(), own.end());
    // The middle stretch, as a clip that starts at frame 0.
    const int32_t length = frameOf(mine.back()) + 1;
    const int32_t window = int32_t(m_settings.windowSeconds * FRAMES_PER_SECOND);
    // A song shorter than the window starts at 0 and is used whole.
    const int32_t start = std::max(0, (length - window) / 2);
    std::vector<Peak> clip;
    for (uint32_t peak : mine) {
        const int32_t frame = frameOf(peak);
        if (frame >= start && frame < start + window)
            clip.push_back({ frame - start, int32_t(peak & 0xFF), 1.0f });
    }
    // Built once and shared by all workers; initialising a function's static is thread-safe.
    static const Fingerprinter pairing(querySettings());
    MatchResult match = Matcher(m_index).match(pairing.landmarks(clip));
    for (const MatchCandidate& c : match.candidates) {
        if (c.song == song || m_index.isGone(c.song))
            continue;
        // The clip's frame 0 is the song's `start`: the song's frame f is at
        // the candidate's f - start + offset.
        const int32_t offset = c.offsetFrames - start;
        m_index.songPeaks(c.song, other);
        std::vector<uint32_t> theirs(other.begin(), other.end());
        if (theirs.empty())
            continue;
        // The shorter song's peaks are looked for in the longer.
        const bool shorter = mine.size() <= theirs.size();
        // Swapping the songs reverses the mapping between their frames, hence the negated offset.
        const double share = shorter ? sharedShare(mine, theirs, offset) : sharedShare(theirs, mine, -offset);
        if (share <= 0)
            continue;
        DuplicatePair pair;
        pair.first = std::min(song, c.song);
        pair.second = std::max(song, c.song);
        // `offset` maps this song's frames to the candidate's; when the candidate has the lower
        // number, the sign turns so that it always maps first to second.
        pair.offsetFrames = pair.first == song ? offset : -offset;
        pair.share = share;
        pair.firstSeconds = double(frameOf((pair.first == song ? mine : theirs).back()) + 1) / FRAMES_PER_SECOND;
        pair.secondSeconds = double(frameOf((pair.first == song ? theirs : mine).back()) + 1) / FRAMES_PER_SECOND;
        found.push_back(pair);
    }
}

std::vector<DuplicatePair> DuplicateFinder::find(unsigned threads, const std::function<void(size_t)>& progress) const
{
    std::atomic<uint32_t> next { 0 };
    std::atomic<size_t> done { 0 };
    std::mutex mutex; // guards all, and calls to progress
    std::vector<DuplicatePair> all;
    const uint32_t songs = uint32_t(m_index.songCount());
    auto work = [&] {
        std::vector<DuplicatePair> found;
        // The atomic increment hands each number to one worker only, so slow songs don't hold up
        // the others' share.
        for (uint32_t song = next++; song < songs; song = next++) {
            if (!m_index.isGone(song))
                findFor(song, found);
            const size_t now = ++done;
            if (progress && now % 64 == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                progress(now);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        all.insert(all.end(), found.begin(), found.end());
    };
    std::vector<std::thread> pool;
    // The calling thread works too, so `threads` of 0 or 1 starts no other.
    for (unsigned t = 1; t < std::max(1u, threads); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    // Each pair is found from both of its songs (a cut only from the cut):
    // kept once, from the side that found the most.
    std::sort(all.begin(), all.end(), [](const DuplicatePair& a, const DuplicatePair& b) {
        // Equal pairs must be adjacent for std::unique, which keeps the first of each run: with
        // shares 0.9 and 0.7, the 0.9 stays.
        return a.first != b.first ? a.first < b.first : a.second != b.second ? a.second < b.second : a.share > b.share;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const DuplicatePair& a, const DuplicatePair& b) {
                              return a.first == b.first && a.second == b.second;
                          }),
              all.end());
    return all;
}

} // namespace idserver
