#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Result.h"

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

// Where songs, covers and fingerprints are kept. Two backends fill this in:
// SqliteCatalogue, one file in a folder that needs no server (the default),
// and RedisCatalogue, a Redis Cluster shared by any number of machines. Every
// operation may be called from several threads at once.
class Catalogue {
public:
    static constexpr const char* REDIS_SCHEME = "redis://";

    // `location` is a folder, or redis://HOST:PORT[,HOST:PORT...] naming seed
    // nodes of a cluster.
    static Result open(const std::string& location, bool readOnly, std::unique_ptr<Catalogue>& out);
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

    // Where a copy of the hash index is kept for quick starts; empty for none.
    virtual std::string indexFile() const { return ""; }

    // A catalogue that answers hash lookups itself (a cluster) holds no index
    // in the serving process: the identifier asks it for every query.
    virtual bool answersLookups() const { return false; }
    // The postings of each hash, in the order asked: per hash a run of 8-byte
    // postings, the song id and the anchor frame as two 32-bit little-endian
    // numbers.
    virtual Result lookup(const std::vector<uint32_t>& hashes, std::vector<std::string>& postings)
    {
        (void)hashes;
        (void)postings;
        return RESULT_UNSUPPORTED;
    }
};

} // namespace idserver
