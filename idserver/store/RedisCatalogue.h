#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/HashIndex.h"
#include "redis/RedisCluster.h"
#include "store/Catalogue.h"
#include "store/SongSearch.h"

namespace idserver {

// The catalogue on a Redis Cluster, for catalogues larger than one machine
// and for any number of serving processes on any machines. Keys:
//   mx:p:{TAG}HASH    the postings of one landmark hash: 8 bytes each (song
//                     id, anchor frame), appended as songs are indexed; TAG
//                     is the hash without its low TAG_SHIFT bits, so 1024
//                     neighbouring hashes share a slot and a query reads
//                     them with one MGET
//   mx:t:{TAG}HASH    the same for a triplet hash, in a cluster whose
//                     postings are filed that way (mx:keys{mx:nextid} says
//                     "triplets"); TAG is the hash's top ten bits
//   mx:s:{ID}         a song's details (a hash: source, title, ...)
//   mx:c:{ID}         its cover (JPEG), in the same slot as its details
//   mx:src:SOURCE     the id of the song stored for a file (or demo source)
//   mx:nextid         the last id given out
//   mx:writing{mx:nextid}  the ids of songs being written, with the time each
//                     was given (in the slot of mx:nextid)
// A song is stored postings first, then cover and details, and last
// mx:src:SOURCE is pointed at it: that one write makes it visible. A song
// counts only when its details exist and its source points at it, so the
// postings of a song whose indexer was killed are passed over, and indexing
// it again gives it a new id. A changed file gets a new id the same way and
// the old details are deleted; the old postings stay behind, unused, until
// compact() rewrites every postings key without the postings of songs that
// are neither visible nor being written.
class RedisCatalogue : public Catalogue {
public:
    // `seeds` is "HOST:PORT[,HOST:PORT...]". A password, when the cluster has
    // one, comes from the environment (MELODEX_REDIS_PASSWORD) or else
    // `password` (from the configuration file), never from the command line.
    // `readOnly`: nothing is written on opening (for writing, a catalogue's
    // placeholder tags of earlier versions are emptied once).
    static Result open(const std::string& seeds, const std::string& password, std::unique_ptr<Catalogue>& out,
                       bool readOnly = true);

    std::string signatureOf(const std::string& source) override;
    Result put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
               const std::vector<uint8_t>& recordingPrint) override;
    Result recordingPrint(int64_t id, std::vector<uint32_t>& bits) override;
    Result remove(int64_t id) override;
    Result list(std::vector<SongInfo>& songs) override;
    Result cover(int64_t id, std::vector<uint8_t>& jpeg) override;
    Result song(int64_t id, SongInfo& song) override;
    Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                              int64_t* generation = nullptr) override;
    Result generation(int64_t& generation) override;
    int64_t fingerprintBytes() override;

    // Browsing would list every song at once (a SCAN of all masters), too
    // slow to do per keystroke at a cluster's sizes: RESULT_UNSUPPORTED.
    Result search(const SongQuery& query, SongPage& page) override;
    Result stats(CatalogueStats& stats) override;
    Result compact(CompactReport& report) override;

    Keys keys() const override { return m_keys; }
    Result chooseKeys(Keys keys) override;
    // A ClusterIndex, which asks the cluster for the postings of every
    // query; the cluster keeps no index for quick starts, so there is
    // nothing to refresh.
    Result openIndex(std::unique_ptr<CatalogueIndex>& out) override;
    Result refreshIndex(std::unique_ptr<CatalogueIndex>& out) override;

    // What a query looks up here: its own pairs, or, in a cluster filed by
    // triplets, the triplets made from its first `fanOut` pairs an anchor.
    std::vector<Landmark> queryLandmarks(const std::vector<Landmark>& pairs, int fanOut) const;
    // The postings of `hashes` (sorted, without repeats), grouped in the
    // order asked: those of hashes[i] are postings[starts[i]] up to
    // postings[starts[i + 1]], each with the song's catalogue id in `song`.
    Result lookup(const std::vector<uint32_t>& hashes, std::vector<uint32_t>& starts, std::vector<Posting>& postings);
    // The peaks (songPeaksOf's form) of a few songs by catalogue id, each
    // covering at least frames `fromFrame` to `toFrame`; none for a song
    // without them.
    struct PeakAsk {
        int64_t song;
        uint32_t fromFrame;
        uint32_t toFrame;
    };
    Result songPeaks(const std::vector<PeakAsk>& asks, std::vector<std::vector<uint32_t>>& peaks);
    // A song's peaks are kept in pieces of this many frames (about eight
    // seconds), so that a query reads the two or three its clip spans.
    static constexpr int PEAK_PIECE_SHIFT = 8;

    // The steps of put, for what a killed indexer leaves behind: a new id,
    // and the song's postings under it.
    Result newSongId(int64_t& id);
    Result writePostings(int64_t id, const std::vector<Landmark>& landmarks);

    RedisCluster& cluster() { return *m_cluster; }

    static constexpr int TAG_SHIFT = 10;
    std::string postingsKey(uint32_t hash) const;

private:
    explicit RedisCatalogue(std::unique_ptr<RedisCluster> cluster)
        : m_cluster(std::move(cluster))
    {
    }
    Result emptyPlaceholderTags();
    // The song's details when it is visible (see above).
    Result visibleSong(int64_t id, SongInfo& song);
    // Calls `visit` with batches of the keys matching `pattern` on every master.
    Result scanAll(const std::string& pattern, const std::function<Result(std::vector<std::string>&)>& visit);
    // Rewrites these postings keys (groups of one slot each) without the
    // postings of dead songs; `changed` are the groups with a key that
    // changed after it was read, and so was left as it was.
    Result rewritePostings(const std::vector<std::vector<std::string>>& groups,
                           const std::function<bool(uint32_t)>& dead, CompactReport& report,
                           std::vector<std::vector<std::string>>& changed);

    std::unique_ptr<RedisCluster> m_cluster;
    Keys m_keys = Keys::PAIRS;
    // What search() scans: every song, listed again when older than
    // SEARCH_LIST_SECONDS (the cluster keeps no count of changes to tell).
    static constexpr int SEARCH_LIST_SECONDS = 30;
    std::mutex m_searchMutex; // guards the three below, for the server's threads
    SongSearch m_search;
    std::map<int64_t, SongInfo> m_searchSongs;
    std::chrono::steady_clock::time_point m_searchListed {};
};

} // namespace idserver
