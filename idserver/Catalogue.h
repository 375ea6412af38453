#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Result.h"

struct sqlite3;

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

// The catalogue: one SQLite file "catalogue.db" in a folder, holding songs,
// their cover pictures and their stored fingerprints. SQLite needs no server;
// the connection is opened in serialized mode and every call here takes the
// object's lock, so one Catalogue may be shared by threads.
class Catalogue {
public:
    static Result open(const std::string& folder, bool readOnly, std::unique_ptr<Catalogue>& out);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The stored signature of `source`, or an empty text when it is not stored.
    std::string signatureOf(const std::string& source);
    // Adds a song or replaces the one with the same source, in one transaction.
    Result put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint);
    Result remove(int64_t id);
    Result list(std::vector<SongInfo>& songs);
    Result cover(int64_t id, std::vector<uint8_t>& jpeg);
    // Calls `visit` with every song and its stored fingerprint bytes.
    Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit);
    // Bytes of stored fingerprints in all.
    int64_t fingerprintBytes();

private:
    explicit Catalogue(sqlite3* db)
        : m_db(db)
    {
    }
    Result exec(const char* sql);
    Result fail(const char* where);
    sqlite3* m_db;
    std::mutex m_mutex;
};

} // namespace idserver
