/*
 * Serves song queries from one SegmentedIndex held in this process, which is either mapped from a
 * file, taken over from a folder's segments, or built by add() calls closed by finish(). Each
 * route fills the index and the song ids first and then totals the playing time from the index.
 * Queries get pointers into this object instead of copies, so it must outlive their results.
 */
#include "store/HeldIndex.h"

namespace idserver {

Result HeldIndex::map(Catalogue& catalogue, const std::string& file, std::unique_ptr<HeldIndex>& out)
{
    auto mapped = std::make_unique<HeldIndex>();
    int64_t generation = 0;
    auto piece = std::make_shared<HashIndex>();
    // A failure of either call gives RESULT_NOT_FOUND and leaves out untouched.
    if (catalogue.generation(generation) != RESULT_OK
        || piece->mapFile(file, generation, mapped->m_songIds) != RESULT_OK)
        return RESULT_NOT_FOUND;
    mapped->m_index.addPiece(std::move(piece), mapped->m_songIds);
    mapped->m_catalogue = &catalogue;
    mapped->m_seconds = mapped->indexedSeconds();
    mapped->m_origin = ", mapped from " + file;
    out = std::move(mapped);
    return RESULT_OK;
}

std::unique_ptr<HeldIndex> HeldIndex::ofSegments(Catalogue& catalogue, SegmentedIndex index, int64_t changedMs)
{
    auto held = std::make_unique<HeldIndex>();
    // The ids are taken before the next line moves index away.
    held->m_songIds = index.songIds();
    held->m_index = std::move(index);
    held->m_catalogue = &catalogue;
    held->m_changedMs = changedMs;
    held->m_seconds = held->indexedSeconds();
    held->m_origin = ", mapped from " + std::to_string(held->m_index.pieceCount()) + " segments";
    return held;
}

void HeldIndex::add(const SongInfo& song, const std::vector<Landmark>& landmarks)
{
    // The song's number is the count before it is pushed, so the first gets 0 and matches its
    // place in m_songs and m_songIds.
    m_building->add(uint32_t(m_songs.size()), landmarks);
    m_songs.push_back(song);
    m_songIds.push_back(song.id);
}

void HeldIndex::finish()
{
    m_building->finish();
    m_index = SegmentedIndex();
    m_index.addPiece(std::shared_ptr<const HashIndex>(std::move(m_building)), m_songIds);
    // The move above left m_building null, and add() dereferences it.
    m_building = std::make_unique<HashIndex>();
    m_seconds = indexedSeconds();
}

Result HeldIndex::postings(const std::vector<Landmark>& pairs, int, const std::set<int64_t>&, QueryPostings& out) const
{
    out.index = &m_index;
    out.landmarks = &pairs;
    out.ids = &m_songIds;
    return RESULT_OK;
}

Result HeldIndex::peaks(const QueryPostings&, const std::vector<PeakAsk>& asks,
                        std::vector<std::vector<uint32_t>>& storage, std::vector<HashIndex::PeakRange>& peaks) const
{
    // A song's peaks are all at hand; the frames asked for do not matter.
    storage.resize(asks.size());
    // Ranges are appended, so peaks must arrive empty for entry i to answer asks[i]; a range may
    // point into storage[i].
    for (size_t i = 0; i < asks.size(); ++i)
        peaks.push_back(m_index.songPeaks(asks[i].song, storage[i]));
    return RESULT_OK;
}

Result HeldIndex::song(uint32_t number, int64_t id, SongInfo& info) const
{
    if (!m_catalogue) {
        info = m_songs[number];
        return RESULT_OK;
    }
    return songFrom(*m_catalogue, id, info);
}

double HeldIndex::indexedSeconds() const
{
    // A song lasts to about its last peak; its peaks are at hand in the
    // index, so a start reads nothing more.
    double frames = 0;
    std::vector<uint32_t> unpacked; // a song's peaks, when the index keeps them packed
    for (uint32_t song = 0; song < m_index.songCount(); ++song) {
        HashIndex::PeakRange peaks = m_index.songPeaks(song, unpacked);
        // An empty range has no end[-1] to read. The frame sits above the low 8 bits: a last peak
        // of 0x1234 is frame 18 and adds 19 frames.
        if (peaks.begin != peaks.end)
            frames += double((peaks.end[-1] >> 8) + 1);
    }
    return frames / FRAMES_PER_SECOND;
}

std::string HeldIndex::describe(int minScore) const
{
    return std::to_string(m_index.liveSongCount()) + " songs, " + std::to_string(m_index.postingCount())
        + " landmarks, " + hoursText(m_seconds) + ", answers from score " + std::to_string(minScore) + m_origin;
}

} // namespace idserver
