#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/StoredPrints.h"
#include "ingest/TagReader.h"
#include "store/Catalogue.h"
#include "store/SegmentStore.h"

namespace idserver {

struct IndexReport {
    int indexed = 0;         // stored this time
    int unchanged = 0;       // already stored as they are
    int skipped = 0;         // files and folders that could not be read, each named in the log
    int notStored = 0;       // read, but the catalogue could not store them (full, locked, not writable)
    double audioSeconds = 0; // of the songs indexed this time
    int dropped = 0;         // songs whose files are gone from their folder, removed
};

// Adds music to the catalogue, several files at a time. A file is identified
// by its path and its size and modification time, so indexing the same file
// again changes nothing, and a changed file replaces its earlier entry. A
// file or folder that cannot be read is named in the log and skipped. When
// the catalogue cannot store a song (a full disk, another writer holding it),
// that song is named as not stored and the run stops: the songs after it
// would fail the same way.
//
// Memory stays bounded whatever the catalogue's and the files' size: each
// file is streamed through the fingerprinter (never decoded whole), and the
// songs stored are committed to a new segment of the index every
// IndexSettings::flushLandmarks landmarks, so that no commit holds more.
class Indexer {
public:
    static constexpr const char* DEMO_SOURCE = "demo:";

    Indexer(Catalogue& catalogue, int threads)
        : m_catalogue(catalogue)
        , m_threads(threads)
    {
    }

    // A file, or every audio file under a folder. RESULT_IO_ERROR when the
    // catalogue failed to store a song (the report says how many). Songs of
    // the folder whose files are gone (renamed or deleted since) are
    // removed, each with a line.
    Result indexPath(const std::string& path, IndexReport& report);
    // Landmarks stored between two commits of the catalogue's index.
    void setFlushLandmarks(size_t landmarks) { m_flushLandmarks = landmarks; }
    // Copies every song of `source` (with its stored fingerprint and cover)
    // that this catalogue does not hold as it is.
    Result copyFrom(Catalogue& source, IndexReport& report);
    // Synthesised songs with seeds 1..count.
    Result indexDemo(int count, double seconds, IndexReport& report);

    // Audio files under `path` (or `path` itself), sorted. Folders that cannot
    // be opened are named in the log and counted in `unreadable`.
    static std::vector<std::string> audioFiles(const std::string& path, int* unreadable = nullptr);

private:
    // Counts the song as unchanged when the catalogue has it with this signature.
    bool unchanged(const std::string& source, const std::string& signature, IndexReport& report);
    void indexFile(const std::string& path, IndexReport& report);
    void indexReadableFile(const std::string& path, IndexReport& report);
    void indexDemoSong(uint32_t seed, double seconds, IndexReport& report);
    void store(const std::string& source, const std::string& signature, const SongTags& tags,
               const StoredPrints& prints, double seconds, IndexReport& report);
    // Commits the songs stored so far once they hold enough landmarks.
    void commitWhenDue(size_t landmarks);
    void dropGoneFiles(const std::string& folder, IndexReport& report);
    // Runs work(0..count-1) on the threads; returns how many were not
    // attempted because the catalogue had failed.
    size_t runParallel(size_t count, const std::function<std::string(size_t)>& work);

    Catalogue& m_catalogue;
    int m_threads;
    std::mutex m_reportMutex;
    std::atomic<bool> m_stopped { false }; // the catalogue failed to store a song
    size_t m_flushLandmarks = IndexSettings().flushLandmarks;
    std::mutex m_commitMutex; // one commit at a time; guards m_sinceCommit
    size_t m_sinceCommit = 0;
};

} // namespace idserver
