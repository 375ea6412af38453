#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/Catalogue.h"
#include "store/SegmentStore.h"
#include "store/SongSearch.h"

struct sqlite3;

namespace idserver {

// The catalogue: one SQLite file "catalogue.db" in a folder, holding songs,
// their cover pictures and their stored fingerprints. SQLite needs no server;
// the connection is opened in serialized mode and every call here takes the
// object's lock, so one SqliteCatalogue may be shared by threads. The hash
// index is built from the stored fingerprints and kept in a file beside it.
class SqliteCatalogue : public Catalogue {
public:
    // How long a write waits for another writer to let go of the catalogue.
    static constexpr int DEFAULT_BUSY_MILLISECONDS = 5000;

    // Opening for writing makes the folder and fails at once (read-only,
    // full, locked) rather than on the first song. A reader needs read access
    // only.
    static Result open(const std::string& folder, bool readOnly, std::unique_ptr<Catalogue>& out,
                       int busyMilliseconds = DEFAULT_BUSY_MILLISECONDS);
    ~SqliteCatalogue() override;
    SqliteCatalogue(const SqliteCatalogue&) = delete;
    SqliteCatalogue& operator=(const SqliteCatalogue&) = delete;

    // The stored signature of `source`, or an empty text when it is not stored.
    std::string signatureOf(const std::string& source) override;
    // Adds a song or replaces the one with the same source, in one transaction.
    Result put(SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
               const std::vector<uint8_t>& recordingPrint) override;
    Result recordingPrint(int64_t id, std::vector<uint32_t>& bits) override;
    Result remove(int64_t id) override;
    Result list(std::vector<SongInfo>& songs) override;
    // By a LIKE over title, artist and album, in title order, from an index
    // made when the catalogue is opened for writing; one written before that
    // index existed and only read since is searched the same, only slower.
    Result search(const SongQuery& query, SongPage& page) override;
    Result stats(CatalogueStats& stats) override;
    Result cover(int64_t id, std::vector<uint8_t>& jpeg) override;
    // Calls `visit` with every song and its stored fingerprint bytes; reads
    // the catalogue's generation (its count of changes) in the same snapshot.
    Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                              int64_t* generation = nullptr) override;
    // The count of changes made to the catalogue so far.
    Result generation(int64_t& generation) override;
    Result song(int64_t id, SongInfo& song) override;
    // Bytes of stored fingerprints in all.
    int64_t fingerprintBytes() override;
    // The rows that hold landmarks become a segment (several when they hold
    // more than IndexSettings::flushLandmarks), in one write transaction:
    // the segment is written and flushed, then the commit point that names
    // it, then the rows are emptied. A crash before the commit point is in
    // place leaves the old one answering and the rows full; one after it
    // leaves the rows full too, and their songs' copies in the new segment
    // are counted as replaced by the next commit.
    Result commitIndex(bool finishing) override;
    Result openSegments(SegmentedIndex& index, int64_t& changedMs) override;
    std::string commitPoint() const override { return m_folder + "/" + SegmentManifest::FILE_NAME; }
    void setIndexSettings(const IndexSettings& settings)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_indexSettings = settings;
        m_segments.reset();
    }
    // A folder keeps nothing of removed songs: report.keepsNothing.
    Result compact(CompactReport& report) override;
    // A folder files its postings by pair only.
    Keys keys() const override { return Keys::PAIRS; }
    Result chooseKeys(Keys keys) override;
    // A HeldIndex of the live segments mapped as the commit point names
    // them, and the songs stored since the last commit (at most a commit's
    // worth while the indexer runs) in memory (openSegments).
    Result openIndex(std::unique_ptr<CatalogueIndex>& out) override;
    Result refreshIndex(std::unique_ptr<CatalogueIndex>& out) override;

private:
    // The single index file of a catalogue made before segments.
    std::string indexFile() const { return m_folder + "/" + SegmentStore::LEGACY_FILE; }
    // Puts the file in place and empties the rows' copies of its songs'
    // landmarks, in one transaction.
    Result adoptIndexFile(const std::string& written, int64_t generation, const std::vector<int64_t>& songIds);
    explicit SqliteCatalogue(sqlite3* db)
        : m_db(db)
    {
    }
    static Result openForWriting(const std::string& path, int busyMilliseconds, std::unique_ptr<Catalogue>& out);
    static Result openForReading(const std::string& path, bool immutable, int busyMilliseconds, bool quiet,
                                 std::unique_ptr<Catalogue>& out);
    Result insertPrint(int64_t id, const std::vector<uint8_t>& bits, const std::string& what);
    Result insert(const SongInfo& song, const std::vector<uint8_t>& cover, const std::vector<uint8_t>& fingerprint,
                  int64_t& id);
    // Runs one statement; a failure is logged (unless quiet) with `what` and mapped to a Result.
    Result exec(const char* sql, const std::string& what, bool quiet = false);
    Result fail(const char* where, const std::string& what, int code);
    Result fail(const char* where);
    Result readGeneration(int64_t& generation);
    Result emptyPlaceholderTags(const std::string& path);
    Result listLocked(std::vector<SongInfo>& songs);
    void forgetLost(const std::vector<int64_t>& lost, bool inTransaction = false);
    // commitIndex's first part: the rows become segments and the commit
    // point names them, under the write lock.
    Result flushIndex();
    // flushIndex's steps, under the write transaction.
    // `newSegments`: the files it wrote (SegmentStore::settle once named).
    Result flushRows(SegmentStore& store, SegmentManifest& manifest, bool& changed,
                     std::vector<std::string>& newSegments);
    // After the commit: the merges the policy asks for, each written
    // without the write lock and named under it (nameMerged; `named` false
    // when another writer changed its inputs meanwhile).
    Result mergeSegments(SegmentStore& store, bool finishing);
    Result nameMerged(SegmentStore& store, const SegmentManifest& snapshot, const std::vector<std::string>& plan,
                      const std::string& merged, bool& named);
    // Every row's id, and whether it still holds its landmarks.
    Result readRowStates(std::map<int64_t, bool>& holdsLandmarks, std::vector<int64_t>* lostCandidates = nullptr,
                         std::set<int64_t>* outdated = nullptr);
    SegmentStore& segmentStore();
    void giveBackRoom();
    // forEachFingerprint's songs from next on whose landmarks, read back
    // from the segments, are at most readLandmarks together (at least one
    // song), handed to `visit` in order; returns the first song after them.
    struct SegmentPlace {
        size_t piece = 0;
        uint32_t number = 0;
    };
    size_t visitPiece(const std::vector<SongInfo>& songs, const std::vector<bool>& inRow, size_t next,
                      const std::vector<std::shared_ptr<const HashIndex>>& pieces,
                      const std::map<int64_t, SegmentPlace>& places,
                      const std::function<void(const SongInfo&, const uint8_t*, size_t)>& visit,
                      std::vector<int64_t>& lost);
    sqlite3* m_db;
    std::string m_folder;
    std::recursive_mutex m_mutex; // recursive: forEachFingerprint's visitor may read covers
    IndexSettings m_indexSettings;
    std::unique_ptr<SegmentStore> m_segments; // made on first use, with the settings then in force
    // What search() scans, as of m_searchGeneration; guarded by m_mutex.
    SongSearch m_search;
    int64_t m_searchGeneration = 0;
    bool m_searchLoaded = false;
};

} // namespace idserver
