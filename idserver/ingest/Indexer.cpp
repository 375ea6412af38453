#include "ingest/Indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

#include "base/Log.h"
#include "base/ProgressBar.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/RecordingPrint.h"
#include "fingerprint/StoredPrints.h"
#include "fingerprint/StoredPrintsMaker.h"
#include "ingest/TagReader.h"

namespace idserver {

namespace {
bool isAudioName(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : { ".wav", ".flac", ".ogg", ".oga", ".mp3", ".aif", ".aiff", ".au", ".opus" }) {
        if (ext == known)
            return true;
    }
    return AudioDecoder::isModuleName(path.string());
}

// A folder as the file system knows it, whatever path leads there.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator<(const FolderId& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// Adds the audio files under `folder`, one folder at a time, so that a
// folder that cannot be opened is named and the walk goes on. Each folder
// is walked once: a link back to a folder on the way (a loop) or to one
// already walked is named and not followed again.
void collectAudioFiles(const std::filesystem::path& folder, std::vector<std::string>& files, int& unreadable,
                       std::map<FolderId, std::string>& walked)
{
    struct stat info { };
    if (stat(folder.c_str(), &info) == 0) {
        auto [at, first] = walked.emplace(FolderId { info.st_dev, info.st_ino }, folder.string());
        if (!first) {
            logLine("Indexer::audioFiles",
                    "skipped folder " + folder.string() + ": it is " + at->second + " again (a link to it)");
            return;
        }
    }
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        logLine("Indexer::audioFiles", "skipped folder " + folder.string() + ": " + error.message());
        ++unreadable;
        return;
    }
    std::vector<std::filesystem::path> folders;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind))
            folders.push_back(it->path());
        else if (it->is_regular_file(kind) && isAudioName(it->path()))
            files.push_back(it->path().string());
    }
    if (error) {
        logLine("Indexer::audioFiles", "stopped reading folder " + folder.string() + ": " + error.message());
        ++unreadable;
    }
    for (const std::filesystem::path& sub : folders)
        collectAudioFiles(sub, files, unreadable, walked);
}

std::string fileSignature(const std::string& path)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0)
        return "";
    return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "."
        + std::to_string(info.st_mtim.tv_nsec);
}
} // namespace

std::vector<std::string> Indexer::audioFiles(const std::string& path, int* unreadable)
{
    std::vector<std::string> files;
    std::error_code error;
    int folders = 0;
    if (std::filesystem::is_directory(path, error)) {
        std::map<FolderId, std::string> walked;
        collectAudioFiles(path, files, folders, walked);
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    if (unreadable)
        *unreadable += folders;
    return files;
}

size_t Indexer::runParallel(size_t count, const std::function<std::string(size_t)>& work)
{
    ProgressBar progress(count);
    std::atomic<size_t> next { 0 }, notAttempted { 0 };
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) {
            if (m_stopped) {
                ++notAttempted;
                continue;
            }
            progress.advance(work(i));
        }
    };
    std::vector<std::thread> pool;
    int extra = std::max(0, std::min(m_threads, int(count)) - 1);
    for (int t = 0; t < extra; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
    if (notAttempted > 0) {
        logLine("Indexer",
                "stopped: the catalogue cannot store more songs; " + std::to_string(notAttempted.load())
                    + " not attempted");
    }
    return notAttempted;
}

Result Indexer::indexPath(const std::string& path, IndexReport& report)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        logLine("Indexer::indexPath", "no such file or folder: " + path);
        return RESULT_NOT_FOUND;
    }
    int unreadable = 0;
    std::vector<std::string> files = audioFiles(path, &unreadable);
    report.skipped += unreadable;
    size_t notAttempted = runParallel(files.size(), [&](size_t i) {
        indexFile(files[i], report);
        return std::filesystem::path(files[i]).filename().string();
    });
    report.notStored += int(notAttempted);
    if (!m_stopped && std::filesystem::is_directory(path, error))
        dropGoneFiles(path, report);
    return m_stopped ? RESULT_IO_ERROR : RESULT_OK;
}

// Songs are known by their files' real paths: those under the folder's real
// path whose file no longer exists were renamed or deleted since they were
// stored. A file that exists but was not read this time (a folder that could
// not be opened) keeps its song.
void Indexer::dropGoneFiles(const std::string& folder, IndexReport& report)
{
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error)
        return;
    const std::string prefix = real.string() == "/" ? "/" : real.string() + "/";
    std::vector<SongInfo> songs;
    if (m_catalogue.list(songs) != RESULT_OK)
        return;
    for (const SongInfo& song : songs) {
        if (song.source.rfind(prefix, 0) != 0)
            continue;
        struct stat info { };
        if (lstat(song.source.c_str(), &info) == 0 || errno != ENOENT)
            continue;
        if (m_catalogue.remove(song.id) == RESULT_OK) {
            logLine("Indexer::indexPath", "dropped " + song.source + ": the file is gone (renamed or deleted)");
            ++report.dropped;
        }
    }
}

Result Indexer::indexDemo(int count, double seconds, IndexReport& report)
{
    size_t notAttempted = runParallel(size_t(std::max(0, count)), [&](size_t i) {
        indexDemoSong(uint32_t(i + 1), seconds, report);
        return "demo song " + std::to_string(i + 1);
    });
    report.notStored += int(notAttempted);
    return m_stopped ? RESULT_IO_ERROR : RESULT_OK;
}

Result Indexer::copyFrom(Catalogue& source, IndexReport& report)
{
    return source.forEachFingerprint([&](const SongInfo& stored, const uint8_t* bytes, size_t size) {
        if (m_stopped || unchanged(stored.source, stored.signature, report))
            return;
        SongInfo song = stored;
        std::vector<uint8_t> cover;
        if (stored.hasCover)
            source.cover(stored.id, cover);
        // A song copied without frame bits is found but never answered, as
        // in the catalogue it came from.
        RecordingPrint print;
        source.recordingPrint(stored.id, print.bits);
        Result result = m_catalogue.put(song, cover, std::vector<uint8_t>(bytes, bytes + size), print.encode());
        {
            std::lock_guard<std::mutex> lock(m_reportMutex);
            if (result != RESULT_OK) {
                logLine("Indexer::copyFrom", "not stored " + stored.source + ": " + resultName(result));
                ++report.notStored;
                m_stopped = true;
                return;
            }
            ++report.indexed;
            report.audioSeconds += stored.seconds;
        }
        // Committed as it goes, as an index of files is: the rows never
        // hold more than a commit's landmarks (the source reads its songs
        // back a bounded piece at a time too).
        commitWhenDue(size_t(std::max<int64_t>(0, stored.landmarkCount)));
    });
}

bool Indexer::unchanged(const std::string& source, const std::string& signature, IndexReport& report)
{
    if (signature.empty() || m_catalogue.signatureOf(source) != signature)
        return false;
    std::lock_guard<std::mutex> lock(m_reportMutex);
    ++report.unchanged;
    return true;
}

void Indexer::indexFile(const std::string& path, IndexReport& report)
{
    // The libraries underneath may throw (TagLib, the standard library on a
    // lack of memory); one file's trouble never ends the run.
    try {
        indexReadableFile(path, report);
    } catch (const std::exception& e) {
        logLine("Indexer::indexFile", "skipped " + path + ": " + e.what());
        std::lock_guard<std::mutex> lock(m_reportMutex);
        ++report.skipped;
    }
}

void Indexer::indexReadableFile(const std::string& named, IndexReport& report)
{
    // A file is known by its real path, so that naming it through another
    // folder (./lib, /abs/lib, a symbolic link) finds the song already stored.
    // Catalogues from before kept the path as it was named: a file stored
    // under that same spelling is found too, and not stored twice.
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(named, error);
    std::string path = error ? named : real.string();
    std::string signature = fileSignature(path);
    if (!signature.empty())
        signature = FINGERPRINT_MARK + signature;
    if (unchanged(path, signature, report) || (path != named && unchanged(named, signature, report)))
        return;
    // Streamed through the fingerprinter: the landmarks and the frame bits
    // are the same as of the whole file at once, and only a few seconds of
    // it are in memory.
    StoredPrintsMaker maker(catalogueSettings());
    size_t sampleCount = 0;
    std::string why;
    if (signature.empty()
        || AudioDecoder::streamFile(
               path,
               [&](const float* samples, size_t count) {
                   maker.push(samples, count);
                   sampleCount += count;
               },
               why)
            != RESULT_OK) {
        logLine("Indexer::indexFile", "skipped " + path + ": " + (signature.empty() ? "cannot read file" : why));
        std::lock_guard<std::mutex> lock(m_reportMutex);
        ++report.skipped;
        return;
    }
    StoredPrints prints = maker.finish();
    SongTags tags = TagReader::read(path);
    store(path, signature, tags, prints, double(sampleCount) / SAMPLE_RATE, report);
}

void Indexer::indexDemoSong(uint32_t seed, double seconds, IndexReport& report)
{
    std::string source = DEMO_SOURCE + std::to_string(seed);
    // The synthesiser's output depends only on the seed and the length.
    std::string signature = FINGERPRINT_MARK + std::string("synth1:") + std::to_string(int(seconds * 1000));
    if (unchanged(source, signature, report))
        return;
    DemoSong demo = DemoSynthesiser::song(seed, seconds);
    // Fed to the fingerprinter a second at a time, as a file is: a long demo
    // song's whole spectrogram (some 4 MB a minute) is never held.
    StoredPrintsMaker maker(catalogueSettings());
    for (size_t at = 0; at < demo.samples.size(); at += SAMPLE_RATE)
        maker.push(demo.samples.data() + at, std::min(size_t(SAMPLE_RATE), demo.samples.size() - at));
    const double length = double(demo.samples.size()) / SAMPLE_RATE;
    std::vector<float>().swap(demo.samples);
    store(source, signature, SongTags { demo.title, demo.artist, demo.album, demo.cover }, maker.finish(), length,
          report);
}

void Indexer::store(const std::string& source, const std::string& signature, const SongTags& tags,
                    const StoredPrints& prints, double seconds, IndexReport& report)
{
    SongInfo song;
    song.source = source;
    song.signature = signature;
    song.title = tags.title;
    song.artist = tags.artist;
    song.album = tags.album;
    song.seconds = seconds;
    song.landmarkCount = prints.landmarkCount;
    Result result = m_catalogue.put(song, tags.cover, prints.landmarks, prints.frameBits);
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        if (result != RESULT_OK) {
            logLine("Indexer::store", "not stored " + song.source + ": " + resultName(result));
            ++report.notStored;
            m_stopped = true;
            return;
        }
        ++report.indexed;
        report.audioSeconds += song.seconds;
    }
    commitWhenDue(size_t(song.landmarkCount));
}

void Indexer::commitWhenDue(size_t landmarks)
{
    std::lock_guard<std::mutex> lock(m_commitMutex);
    m_sinceCommit += landmarks;
    if (m_sinceCommit < m_flushLandmarks)
        return;
    m_sinceCommit = 0;
    // A failure costs only memory later: the songs stay in their rows for
    // the next commit. A backend without segments has nothing to commit.
    Result result = m_catalogue.commitIndex(false);
    if (result != RESULT_OK && result != RESULT_UNSUPPORTED)
        logLine("Indexer", std::string("could not commit the songs stored so far: ") + resultName(result));
}

} // namespace idserver
