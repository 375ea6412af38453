#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/CatalogueIndex.h"

namespace idserver {

// The whole hash index in this process: a folder's segments mapped, or
// songs added in memory (tests and the benchmark), or mapped from an index
// file. A query's postings are read from it in place.
class HeldIndex : public CatalogueIndex {
public:
    // Mapped from `file` when it was built from `catalogue` as it is now;
    // the songs' details are then read from the catalogue when they are an
    // answer, so a start reads nothing but the file's header.
    // RESULT_NOT_FOUND otherwise.
    static Result map(Catalogue& catalogue, const std::string& file, std::unique_ptr<HeldIndex>& out);
    // A folder's live segments (and the songs stored since, in memory), as
    // Catalogue::openSegments gives them.
    static std::unique_ptr<HeldIndex> ofSegments(Catalogue& catalogue, SegmentedIndex index, int64_t changedMs);

    // Songs added in memory (tests and the benchmark), numbered in
    // the order added; finish() before the first query.
    void add(const SongInfo& song, const std::vector<Landmark>& landmarks);
    void finish();
    // Where the index came from, for the log (", written to FILE", ...).
    void setOrigin(const std::string& origin) { m_origin = origin; }
    const SegmentedIndex& index() const { return m_index; }

    Result postings(const std::vector<Landmark>& pairs, int fanOut, const std::set<int64_t>& excluded,
                    QueryPostings& out) const override;
    Result peaks(const QueryPostings& found, const std::vector<PeakAsk>& asks,
                 std::vector<std::vector<uint32_t>>& storage, std::vector<HashIndex::PeakRange>& peaks) const override;
    Result song(uint32_t number, int64_t id, SongInfo& info) const override;
    double seconds() const override { return m_seconds; }
    const SegmentedIndex* held() const override { return &m_index; }
    int64_t changedMs() const override { return m_changedMs; }
    const std::vector<int64_t>& songIds() const override { return m_songIds; }
    std::string describe(int minScore) const override;

private:
    SegmentedIndex m_index;
    // Songs added in memory, until finish() makes them m_index's one piece.
    std::unique_ptr<HashIndex> m_building = std::make_unique<HashIndex>();
    int64_t m_changedMs = 0;
    // The songs by their number in the index: their catalogue ids, and
    // either their details (an index built here) or the catalogue to read
    // them from (a mapped index).
    std::vector<int64_t> m_songIds;
    std::vector<SongInfo> m_songs;
    Catalogue* m_catalogue = nullptr;
    std::string m_origin;
    double m_seconds = 0;

    double indexedSeconds() const;
};

} // namespace idserver
