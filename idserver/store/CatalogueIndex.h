#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/Result.h"
#include "fingerprint/FingerprintSettings.h"
#include "index/HashIndex.h"
#include "index/SegmentedIndex.h"
#include "store/Catalogue.h"

namespace idserver {

// What a serving process searches a catalogue's songs in
// (Catalogue::openIndex): the whole hash index, held in the process
// (HeldIndex), or the look-ups of a catalogue that answers them itself
// (ClusterIndex). A query asks both the same way: the postings of its
// landmarks, then the peaks of the songs the matcher shortlisted. Only read
// once made, so any number of queries may search it at once.
class CatalogueIndex {
public:
    virtual ~CatalogueIndex() = default;

    // A query's postings, ready for the matcher: `*landmarks` are matched in
    // `*index`, whose song numbers have the catalogue ids `*ids`. They point
    // into the held index, or into the `fetched` ones of an index that
    // fetched the postings for this query alone.
    struct QueryPostings {
        const SegmentedIndex* index = nullptr;
        const std::vector<Landmark>* landmarks = nullptr;
        const std::vector<int64_t>* ids = nullptr;
        HashIndex fetched;
        SegmentedIndex fetchedView; // `fetched` as the matcher reads it
        std::vector<Landmark> fetchedLandmarks;
        std::vector<int64_t> fetchedIds;
    };
    // The postings of a query's `pairs`; `fanOut` is the query's pairs per
    // anchor, of which a catalogue filed by triplets makes its hashes. An
    // index that fetches postings leaves out those of `excluded` (catalogue
    // ids); a held one leaves that to the caller. RESULT_IO_ERROR when the
    // catalogue did not answer.
    virtual Result postings(const std::vector<Landmark>& pairs, int fanOut, const std::set<int64_t>& excluded,
                            QueryPostings& out) const = 0;

    // The peaks (songPeaksOf's form) of songs the matcher found, by their
    // number in `found.index`, each covering at least frames `fromFrame` to
    // `toFrame`; `storage` keeps what was unpacked or fetched. An empty range
    // for a song without stored peaks.
    struct PeakAsk {
        uint32_t song;
        uint32_t fromFrame;
        uint32_t toFrame;
    };
    virtual Result peaks(const QueryPostings& found, const std::vector<PeakAsk>& asks,
                         std::vector<std::vector<uint32_t>>& storage,
                         std::vector<HashIndex::PeakRange>& peaks) const = 0;

    // A found song's details: `number` in the index it was matched in, `id`
    // its catalogue id. RESULT_NOT_FOUND for one the catalogue no longer
    // shows or one fingerprinted by an earlier version.
    virtual Result song(uint32_t number, int64_t id, SongInfo& info) const = 0;

    // The audio searched, in seconds: what sizes the chance of a false answer.
    virtual double seconds() const = 0;
    // The whole index when this process holds it (the tracklist follows a
    // stream in it, the server reads its pages in); null for an index whose
    // catalogue answers the look-ups.
    virtual const SegmentedIndex* held() const = 0;
    // When the state searched was committed (milliseconds since 1970); 0
    // when not known.
    virtual int64_t changedMs() const { return 0; }
    // The catalogue ids of the held index's song numbers; empty when none is held.
    virtual const std::vector<int64_t>& songIds() const = 0;
    // One line for the log: what is searched and where it came from, with
    // `minScore`, the score answers are given from.
    virtual std::string describe(int minScore) const = 0;

protected:
    // A song's details read from `catalogue`: a song removed since the index
    // was made, or not complete in a cluster, is not found, and one
    // fingerprinted by an earlier version is never answered.
    static Result songFrom(Catalogue& catalogue, int64_t id, SongInfo& info);
    static std::string hoursText(double seconds);
};

} // namespace idserver
