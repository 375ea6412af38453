/*
 * Answers a query's look-ups from the cluster and keeps only the song count and total length, both
 * read once in open. postings() builds a small index inside the caller's QueryPostings; peaks()
 * then needs that same object to turn the matcher's song numbers back into catalogue ids.
 */
#include "store/ClusterIndex.h"

#include <algorithm>

#include "index/SongNumbers.h"
#include "store/RedisCatalogue.h"

namespace idserver {

Result ClusterIndex::open(RedisCatalogue& catalogue, std::unique_ptr<CatalogueIndex>& out)
{
    std::unique_ptr<ClusterIndex> index(new ClusterIndex(catalogue));
    std::vector<SongInfo> songs;
    if (catalogue.list(songs) != RESULT_OK)
        return RESULT_IO_ERROR;
    index->m_songCount = songs.size();
    for (const SongInfo& song : songs)
        index->m_seconds += song.seconds;
    out = std::move(index);
    return RESULT_OK;
}

// The postings of the query's hashes are fetched in one pipeline per node;
// the songs are numbered in the order of their ids, as in a folder's index,
// so that ties fall the same way.
Result ClusterIndex::postings(const std::vector<Landmark>& pairs, int fanOut, const std::set<int64_t>& excluded,
                              QueryPostings& out) const
{
    out.fetchedLandmarks = m_catalogue.queryLandmarks(pairs, fanOut);
    std::vector<uint32_t> hashes;
    for (const Landmark& l : out.fetchedLandmarks)
        hashes.push_back(l.hash);
    // Landmarks may share a hash, so sorting and dropping repeats has each one looked up once: 7,
    // 3, 7 becomes 3, 7.
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    std::vector<uint32_t> starts;
    std::vector<Posting> postings;
    if (m_catalogue.lookup(hashes, starts, postings) != RESULT_OK)
        return RESULT_IO_ERROR;
    // This must come before renumber: `excluded` holds catalogue ids, and afterwards the postings
    // carry this query's own song numbers instead.
    if (!excluded.empty())
        SongNumbers::leaveOut([&](uint32_t song) { return excluded.count(song) > 0; }, starts, postings);
    out.fetchedIds = SongNumbers::renumber(postings);
    out.fetched.adoptSparse(std::move(hashes), std::move(starts), std::move(postings), out.fetchedIds.size());
    out.fetchedView = SegmentedIndex(out.fetched);
    // These point into `out` itself, so it must stay in place, neither moved nor copied, while
    // they are used.
    out.index = &out.fetchedView;
    out.landmarks = &out.fetchedLandmarks;
    out.ids = &out.fetchedIds;
    return RESULT_OK;
}

Result ClusterIndex::peaks(const QueryPostings& found, const std::vector<PeakAsk>& asks,
                           std::vector<std::vector<uint32_t>>& storage, std::vector<HashIndex::PeakRange>& peaks) const
{
    std::vector<RedisCatalogue::PeakAsk> byId;
    for (const PeakAsk& ask : asks)
        byId.push_back({ (*found.ids)[ask.song], ask.fromFrame, ask.toFrame });
    if (m_catalogue.songPeaks(byId, storage) != RESULT_OK)
        return RESULT_IO_ERROR;
    // The ranges point into `storage`, which must outlive them unchanged; an empty entry gives an
    // empty range, so positions still agree.
    for (const std::vector<uint32_t>& one : storage)
        peaks.push_back({ one.data(), one.data() + one.size() });
    return RESULT_OK;
}

// The number is ignored, since it means something only within one query's index; the id holds
// across queries.
Result ClusterIndex::song(uint32_t, int64_t id, SongInfo& info) const
{
    return songFrom(m_catalogue, id, info);
}

std::string ClusterIndex::describe(int minScore) const
{
    return "searching the catalogue where it is kept: " + std::to_string(m_songCount) + " songs, "
        + hoursText(m_seconds) + ", answers from score " + std::to_string(minScore);
}

} // namespace idserver
