#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Fingerprinter.h"
#include "TagReader.h"

namespace idserver {

struct IndexReport {
    int indexed = 0;
    int unchanged = 0;
    int skipped = 0;
    double audioSeconds = 0; // of the songs indexed this time
};

// Adds music to the catalogue, several files at a time. A file is identified
// by its path and its size and modification time, so indexing the same file
// again changes nothing, and a changed file replaces its earlier entry. A
// file that cannot be read is named in the log and skipped.
class Indexer {
public:
    static constexpr const char* DEMO_SOURCE = "demo:";

    Indexer(Catalogue& catalogue, int threads)
        : m_catalogue(catalogue)
        , m_threads(threads)
    {
    }

    // A file, or every audio file under a folder.
    Result indexPath(const std::string& path, IndexReport& report);
    // Synthesised songs with seeds 1..count.
    Result indexDemo(int count, double seconds, IndexReport& report);

    // Audio files under `path` (or `path` itself), sorted.
    static std::vector<std::string> audioFiles(const std::string& path);

private:
    // Counts the song as unchanged when the catalogue has it with this signature.
    bool unchanged(const std::string& source, const std::string& signature, IndexReport& report);
    void indexFile(const std::string& path, IndexReport& report);
    void indexDemoSong(uint32_t seed, double seconds, IndexReport& report);
    void store(const std::string& source, const std::string& signature, const SongTags& tags,
               const std::vector<float>& samples, IndexReport& report);
    void runParallel(size_t count, const std::function<std::string(size_t)>& work);

    Catalogue& m_catalogue;
    int m_threads;
    Fingerprinter m_fingerprinter { catalogueSettings() };
    std::mutex m_reportMutex;
};

} // namespace idserver
