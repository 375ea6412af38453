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
    // How long a write waits for another writer to let go of the catalogue.
    static constexpr int DEFAULT_BUSY_MILLISECONDS = 5000;

    // Opening for writing makes the folder and fails at once (read-only,
    // full, locked) rather than on the first song. A reader needs read access
    // only.
    static Result open(const std::string& folder, bool readOnly, std::unique_ptr<Catalogue>& out,
                       int busyMilliseconds = DEFAULT_BUSY_MILLISECONDS);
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
    // Calls `visit` with every song and its stored fingerprint bytes; reads
    // the catalogue's generation (its count of changes) in the same snapshot.
    Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                              int64_t* generation = nullptr);
    // The count of changes made to the catalogue so far.
    Result generation(int64_t& generation);
    Result song(int64_t id, SongInfo& song);
    // Bytes of stored fingerprints in all.
    int64_t fingerprintBytes();

private:
    explicit Catalogue(sqlite3* db)
        : m_db(db)
    {
    }
    static Result openForWriting(const std::string& path, int busyMilliseconds, std::unique_ptr<Catalogue>& out);
    static Result openForReading(const std::string& path, bool immutable, int busyMilliseconds, bool quiet,
                                 std::unique_ptr<Catalogue>& out);
    Result insert(const SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
                  int64_t& id);
    // Runs one statement; a failure is logged (unless quiet) with `what` and mapped to a Result.
    Result exec(const char* sql, const std::string& what, bool quiet = false);
    Result fail(const char* where, const std::string& what, int code);
    Result fail(const char* where);
    Result readGeneration(int64_t& generation);
    Result listLocked(std::vector<SongInfo>& songs);
    sqlite3* m_db;
    std::mutex m_mutex;
};

} // namespace idserver
