#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "index/SegmentedIndex.h"

namespace idserver {

// What makes two songs one recording, with the reasons for the values.
struct DuplicateSettings {
    // Each song is looked up by this stretch from its middle: long enough
    // that a copy is in its shortlist whatever else the catalogue holds,
    // short enough that a song cut from another still holds it whole.
    double windowSeconds = 15;
    // A pair is one recording when this share of the shorter song's peaks
    // has a peak of the other in the same bin within a frame, at one offset.
    // Unrelated and related music (same album, same composer: the same
    // instruments and keys, never the same notes at the same moments) meets
    // a few per cent by chance; a copy of the file keeps nearly all, a lossy
    // re-encode most.
    double minShare = 0.4;
    // ... and so in each quarter of the stretch the two share, so that a
    // song which repeats a short part of another (a sample, a reprise) is
    // not taken for a copy of it.
    double minQuarterShare = 0.2;
    // The stretch they share covers this share of the shorter song.
    double minOverlap = 0.9;
};

// Two songs of the catalogue that hold the same recording, by their numbers
// in the index (`first` the lower), the shorter's peaks found in the other.
struct DuplicatePair {
    uint32_t first = 0;
    uint32_t second = 0;
    // Where the first song's start falls in the second, in frames (negative
    // when the second starts later in the recording).
    int32_t offsetFrames = 0;
    double share = 0;
    double firstSeconds = 0;
    double secondSeconds = 0;
};

// Finds the songs of an index that hold the same recording: re-encodes,
// copies under other names, one file cut from another. Each song's middle
// stretch is searched as a clip would be (the same matcher, every segment),
// and each song of its shortlist is compared with it peak by peak over the
// whole stretch they share. Runs on `threads` threads; `progress(done)` is
// called as songs are done.
class DuplicateFinder {
public:
    DuplicateFinder(const SegmentedIndex& index, const DuplicateSettings& settings = {})
        : m_index(index)
        , m_settings(settings)
    {
    }
    std::vector<DuplicatePair> find(unsigned threads, const std::function<void(size_t)>& progress = {}) const;
    // The share of `a`'s peaks that `b` holds at `offsetFrames` (a's frame
    // f at b's frame f + offset) over the stretch they share, or 0 when the
    // pair fails the settings' other tests.
    double sharedShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t offsetFrames) const;

private:
    void findFor(uint32_t song, std::vector<DuplicatePair>& found) const;

    const SegmentedIndex& m_index;
    DuplicateSettings m_settings;
};

} // namespace idserver
