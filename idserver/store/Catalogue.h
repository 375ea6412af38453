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

// A page of the catalogue for browsing: the songs whose title, artist and
// album hold the words of `text` (SongSearch: case and accents folded; every
// song when it has none), in natural order of title.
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
    // The catalogue keeps nothing of removed songs (a folder), so there was
    // nothing to do.
    bool keepsNothing = false;
    int64_t keys = 0;
    int64_t keysDeleted = 0;
    int64_t postingsDropped = 0;
    int64_t songsDropped = 0; // details of songs that never became visible
    int64_t bytesBefore = 0;
    int64_t bytesAfter = 0;
};

class CatalogueIndex;

// Where songs, covers and fingerprints are kept. Two backends fill this in:
// SqliteCatalogue, one file in a folder that needs no server (the default),
// and RedisCatalogue, a Redis Cluster shared by any number of machines. Every
// operation may be called from several threads at once, and each backend
// does every one, so a caller never asks which backend it has.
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
    // Adds a song or replaces the one with the same source, with its frame
    // bits (RecordingPrint::encode) kept beside it, apart from the landmarks;
    // a song is stored whole or not at all. Sets song.id.
    virtual Result put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
                       const std::vector<uint8_t>& recordingPrint)
        = 0;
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
    // A song's frame bits (RecordingPrint), by catalogue id: what every
    // answer is confirmed on. RESULT_NOT_FOUND for a song stored without
    // them, which is then found but never answered.
    virtual Result recordingPrint(int64_t id, std::vector<uint32_t>& bits) = 0;
    // Bytes of stored fingerprints in all (0 for a backend that keeps postings only).
    virtual int64_t fingerprintBytes() = 0;

    // Browsing, for the service's web page: both backends search alike
    // (SongSearch). stats() is RESULT_UNSUPPORTED from a backend that can
    // only count by listing everything at once (a cluster), which the page
    // leaves out.
    virtual Result search(const SongQuery& query, SongPage& page) = 0;
    virtual Result stats(CatalogueStats& stats) = 0;

    // A folder's index in segments. commitIndex writes the songs stored
    // since the last commit as a new segment, marks the copies they replace
    // and those of removed songs gone, and names it all in a new commit
    // point, and merges segments as the merge policy says; `finishing` (a
    // run is over) also merges the smallest down to the few a query reads.
    // openSegments maps the live segments as one index (with songs stored
    // since, if any, in memory) and says when its commit point was written.
    // RESULT_UNSUPPORTED for a backend without segments.
    virtual Result commitIndex(bool finishing)
    {
        (void)finishing;
        return RESULT_UNSUPPORTED;
    }
    virtual Result openSegments(SegmentedIndex& index, int64_t& changedMs)
    {
        (void)index;
        (void)changedMs;
        return RESULT_UNSUPPORTED;
    }
    // The file a commit replaces, to watch for changes; empty for none.
    virtual std::string commitPoint() const { return ""; }

    // Removes what replaced and removed songs left behind, while the
    // catalogue is in use; report.keepsNothing from a backend that leaves
    // nothing behind.
    virtual Result compact(CompactReport& report) = 0;

    // What the postings are filed under: the landmarks' own 20-bit pair
    // hashes, or 32-bit hashes of two pairs of one anchor
    // (LandmarkHasher::triplets), which keep a key's postings few at a
    // million songs for more memory and more keys a query. Chosen when the
    // catalogue is empty, and kept; RESULT_UNSUPPORTED for triplets from a
    // backend that files by pair only (a folder), RESULT_BAD_ARGUMENT for a
    // change while songs are filed the other way.
    enum class Keys { PAIRS, TRIPLETS };
    virtual Keys keys() const = 0;
    virtual Result chooseKeys(Keys keys) = 0;

    // What queries search: the catalogue's index (CatalogueIndex), which
    // stays valid as long as the catalogue: a folder's live segments, mapped
    // (never the whole index built in memory, which would take some 15 MB
    // an hour), or the cluster, which answers every query's look-ups itself.
    virtual Result openIndex(std::unique_ptr<CatalogueIndex>& out) = 0;
    // Brings what the catalogue keeps for quick starts up to date after a
    // change, and hands over the index it made; `out` stays empty for a
    // catalogue that keeps nothing of the kind (a cluster). Not RESULT_OK
    // when what it keeps could not be written (a full disk), `out` then
    // being the index all the same.
    virtual Result refreshIndex(std::unique_ptr<CatalogueIndex>& out) = 0;
};

} // namespace idserver
