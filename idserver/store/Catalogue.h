#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "index/HashIndex.h"
#include "index/SegmentedIndex.h"

namespace idserver {

// What the catalogue knows about one song besides its fingerprint. Links
// left empty are filled from the service's templates when a reply is made.
struct SongInfo {
    int64_t id = 0;
    std::string source;    // file path, or "demo:N" for a synthesised song
    std::string signature; // changes when the source changes (size and time)
    std::string title;
    std::string artist;
    std::string album;
    std::string ringer, fullSong, wallpaper, recommend;
    double seconds = 0;
    int64_t landmarkCount = 0;
    bool hasCover = false;
};

// A page of the catalogue for browsing: the songs whose title, artist or
// album holds `text` (any case; every song when empty), in order of title.
struct SongQuery {
    std::string text;
    int64_t offset = 0;
    int64_t limit = 50;
};
struct SongPage {
    int64_t total = 0; // songs that match in all, not only on this page
    std::vector<SongInfo> songs;
};
// How much music the catalogue holds.
struct CatalogueStats {
    int64_t songs = 0;
    double seconds = 0;
};

// What compaction did: postings keys read, the postings dropped (those of
// songs replaced, removed or left half-written by an indexer that died),
// and the bytes of postings before and after.
struct CompactReport {
    int64_t keys = 0;
    int64_t keysDeleted = 0;
    int64_t postingsDropped = 0;
    int64_t songsDropped = 0; // details of songs that never became visible
    int64_t bytesBefore = 0;
    int64_t bytesAfter = 0;
};

// Where songs, covers and fingerprints are kept. Two backends fill this in:
// SqliteCatalogue, one file in a folder that needs no server (the default),
// and RedisCatalogue, a Redis Cluster shared by any number of machines. Every
// operation may be called from several threads at once.
class Catalogue {
public:
    static constexpr const char* REDIS_SCHEME = "redis://";

    // `location` is a folder, or redis://HOST:PORT[,HOST:PORT...] naming seed
    // nodes of a cluster; `password` is the cluster's when it has one (from
    // the configuration file; the environment's MELODEX_REDIS_PASSWORD wins).
    static Result open(const std::string& location, bool readOnly, std::unique_ptr<Catalogue>& out,
                       const std::string& password = "");
    virtual ~Catalogue() = default;

    // The stored signature of `source`, or an empty text when it is not
    // stored (whole).
    virtual std::string signatureOf(const std::string& source) = 0;
    // Adds a song or replaces the one with the same source; a song is stored
    // whole or not at all. Sets song.id.
    virtual Result put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint) = 0;
    virtual Result remove(int64_t id) = 0;
    virtual Result list(std::vector<SongInfo>& songs) = 0;
    virtual Result cover(int64_t id, std::vector<uint8_t>& jpeg) = 0;
    virtual Result song(int64_t id, SongInfo& song) = 0;
    // Every song with its stored fingerprint bytes (FingerprintCodec), and the
    // catalogue's count of changes read in the same snapshot.
    virtual Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                                      int64_t* generation = nullptr)
        = 0;
    virtual Result generation(int64_t& generation) = 0;
    // Bytes of stored fingerprints in all (0 for a backend that keeps postings only).
    virtual int64_t fingerprintBytes() = 0;

    // Browsing, for the service's web page. RESULT_UNSUPPORTED for a backend
    // that can only list everything at once (a cluster).
    virtual Result search(const SongQuery& query, SongPage& page)
    {
        (void)query;
        (void)page;
        return RESULT_UNSUPPORTED;
    }
    virtual Result stats(CatalogueStats& stats)
    {
        (void)stats;
        return RESULT_UNSUPPORTED;
    }

    // Where the hash index is kept for quick starts; empty for none.
    virtual std::string indexFile() const { return ""; }
    // Puts `written`, an index file of every song of `songIds` built at
    // `generation`, in the place of indexFile(), if the catalogue is still at
    // that generation; the catalogue may then keep those songs' landmarks in
    // that file only. RESULT_BUSY when the catalogue changed meanwhile.
    virtual Result adoptIndexFile(const std::string& written, int64_t generation, const std::vector<int64_t>& songIds)
    {
        (void)written;
        (void)generation;
        (void)songIds;
        return RESULT_UNSUPPORTED;
    }

    // A folder's index in segments. commitIndex writes the songs stored
    // since the last commit as a new segment, marks the copies they replace
    // and those of removed songs gone, and names it all in a new commit
    // point, and merges segments as the merge policy says; `finishing` (a
    // run is over) also merges the smallest down to the few a query reads.
    // openIndex maps the live segments as one index (with songs stored
    // since, if any, in memory) and says when its commit point was written.
    // RESULT_UNSUPPORTED for a backend without segments.
    virtual Result commitIndex(bool finishing)
    {
        (void)finishing;
        return RESULT_UNSUPPORTED;
    }
    virtual Result openIndex(SegmentedIndex& index, int64_t& changedMs)
    {
        (void)index;
        (void)changedMs;
        return RESULT_UNSUPPORTED;
    }
    // The file a commit replaces, to watch for changes; empty for none.
    virtual std::string commitPoint() const { return ""; }

    // Removes what replaced and removed songs left behind, while the
    // catalogue is in use. RESULT_UNSUPPORTED for a backend that leaves
    // nothing behind.
    virtual Result compact(CompactReport& report)
    {
        (void)report;
        return RESULT_UNSUPPORTED;
    }

    // A catalogue that answers hash lookups itself (a cluster) holds no index
    // in the serving process: the identifier asks it for every query.
    virtual bool answersLookups() const { return false; }
    // What such a catalogue's postings are filed under: the landmarks' own
    // 20-bit pair hashes, or 32-bit hashes of two pairs of one anchor
    // (LandmarkHasher::triplets), which keep a key's postings few at a
    // million songs for more memory and more keys a query. Chosen when the
    // catalogue is empty, and kept.
    enum class Keys { PAIRS, TRIPLETS };
    virtual Keys keys() const { return Keys::PAIRS; }
    virtual Result chooseKeys(Keys keys) { return keys == Keys::PAIRS ? RESULT_OK : RESULT_UNSUPPORTED; }
    // The postings of `hashes` (sorted, without repeats), grouped in the
    // order asked: those of hashes[i] are postings[starts[i]] up to
    // postings[starts[i + 1]], each with the song's catalogue id in `song`.
    virtual Result lookup(const std::vector<uint32_t>& hashes, std::vector<uint32_t>& starts,
                          std::vector<Posting>& postings)
    {
        (void)hashes;
        (void)starts;
        (void)postings;
        return RESULT_UNSUPPORTED;
    }
    // The peaks (songPeaksOf's form) of a few songs by catalogue id, each
    // covering at least frames `fromFrame` to `toFrame`; none for a song
    // without them.
    struct PeakAsk {
        int64_t song;
        uint32_t fromFrame;
        uint32_t toFrame;
    };
    virtual Result songPeaks(const std::vector<PeakAsk>& asks, std::vector<std::vector<uint32_t>>& peaks)
    {
        (void)asks;
        (void)peaks;
        return RESULT_UNSUPPORTED;
    }
};

} // namespace idserver
