#pragma once

#include <cstdint>
#include <vector>

#include "index/HashIndex.h"
#include "index/QueryLookup.h"
#include "index/SegmentedIndex.h"

namespace idserver {

// Outcome of matching one query against the index. `count` is the number of
// landmarks that agree on the best song's best time offset (its bin and the
// two bins beside it); `background` is the same figure for the best other
// song, which is what chance alone gives for this query; `score` is the
// difference, the figure a threshold is applied to.
struct MatchCandidate {
    uint32_t song = 0;
    int32_t offsetFrames = 0;
    int count = 0;
};

struct MatchResult {
    bool hasCandidate = false;
    uint32_t song = 0;
    int32_t offsetFrames = 0; // catalogue frame minus query frame
    int count = 0;
    int background = 0;
    int score = 0;
    // The songs with the most landmarks at their best offset, most first
    // (the best song among them), for a closer look.
    std::vector<MatchCandidate> candidates;
};

// Stage 4: looks up every query landmark and builds, per song, a histogram of
// time offsets (catalogue frame minus query frame). A true match piles up in
// one offset; chance hits spread out. It works in two passes: coarse votes
// over all songs pick the candidates, exact offsets are counted for those.
class Matcher {
public:
    // Offsets are grouped in bins of this many frames (32 ms); counting the
    // bins on either side as well absorbs the frame misalignment between clip
    // and catalogue and a small drift.
    static constexpr int OFFSET_BIN_FRAMES = 1;

    // Coarse stretches of 2^COARSE_SHIFT frames (about two seconds) for the
    // first stage, and how many songs it hands to the exact second stage.
    // How many of the best songs a result names in `candidates` for the peak
    // check. In loud noise, among some 1,900 songs (100 hours), the right
    // song's landmark count often does not make the ten best: 512 candidates
    // and twenty checked instead of 128 and ten left it off the shortlist in
    // 8.3 % of white -5 dB clips instead of 14.4 %, babble 0 dB 13.1 %
    // instead of 21.0 %, for about a third more time a query.
    static constexpr int COARSE_SHIFT = 6;
    static constexpr size_t CANDIDATES = 512;
    static constexpr size_t SHORTLIST = 20;

    // Searches every piece of `index` in one pass, as one index. A hash
    // whose group holds more than `maxGroupPostings` postings (all pieces
    // together) does not vote for the candidates; its postings are counted
    // for the candidates alone (Identifier::crowdedGroupCap says why and
    // when).
    explicit Matcher(const SegmentedIndex& index, size_t maxGroupPostings = SIZE_MAX)
        : m_index(index)
        , m_maxGroupPostings(maxGroupPostings)
    {
    }
    // One index alone, kept alive by the caller.
    explicit Matcher(const HashIndex& index)
        : m_own(index)
        , m_index(m_own)
    {
    }

    MatchResult match(const std::vector<Landmark>& query) const;

private:
    SegmentedIndex m_own; // the one-piece view of a lone index
    const SegmentedIndex& m_index;
    size_t m_maxGroupPostings = SIZE_MAX;
};

} // namespace idserver
