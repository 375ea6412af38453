#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/CatalogueIndex.h"

namespace idserver {

class RedisCatalogue;

// A cluster's index: the serving process holds none, and each query's
// postings are fetched from the cluster and put in a small index of their
// own, which the same matcher searches; then the peaks of the songs it
// found, in one more round.
class ClusterIndex : public CatalogueIndex {
public:
    // The songs' lengths size the chance of a false answer; a cluster gives
    // them once, at the start.
    static Result open(RedisCatalogue& catalogue, std::unique_ptr<CatalogueIndex>& out);

    Result postings(const std::vector<Landmark>& pairs, int fanOut, const std::set<int64_t>& excluded,
                    QueryPostings& out) const override;
    Result peaks(const QueryPostings& found, const std::vector<PeakAsk>& asks,
                 std::vector<std::vector<uint32_t>>& storage, std::vector<HashIndex::PeakRange>& peaks) const override;
    Result song(uint32_t number, int64_t id, SongInfo& info) const override;
    double seconds() const override { return m_seconds; }
    const SegmentedIndex* held() const override { return nullptr; }
    const std::vector<int64_t>& songIds() const override { return m_noSongIds; }
    std::string describe(int minScore) const override;

private:
    explicit ClusterIndex(RedisCatalogue& catalogue)
        : m_catalogue(catalogue)
    {
    }

    RedisCatalogue& m_catalogue;
    size_t m_songCount = 0;
    double m_seconds = 0;
    const std::vector<int64_t> m_noSongIds;
};

} // namespace idserver
