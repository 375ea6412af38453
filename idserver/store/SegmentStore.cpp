/*
 * Looks after the segment files of one folder: maps them for reading, writes new ones, picks which
 * to merge and deletes those no longer in use. The manifest passed in decides what is live, and
 * nothing here writes it to disk, so a caller has to commit a new segment's name there before
 * calling settle. Until settle, a process-wide set of names keeps removeUnused from deleting the
 * new file. Mapped segments are shared through a table guarded by m_mutex.
 */
#include "store/SegmentStore.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/Log.h"

namespace idserver {

namespace {
constexpr const char* SEGMENT_PREFIX = "segment-";
constexpr const char* SEGMENT_SUFFIX = ".index";

// The writer's process id in a segment's name, so that what a writer that
// died left half-made can be told from what a running one is writing.
pid_t writerOf(const std::string& name)
{
    // strtol stops at the first character that is not a digit, so "segment-412-17-0.index" gives
    // 412. A name without the prefix gives 0, which stands for no writer.
    if (name.rfind(SEGMENT_PREFIX, 0) != 0)
        return 0;
    return pid_t(std::strtol(name.c_str() + std::char_traits<char>::length(SEGMENT_PREFIX), nullptr, 10));
}

// Segment files this process is writing and no commit point names yet
// (folder/name): a merge is written without any lock, and another catalogue
// object of this process, which cannot tell them from its own leftovers by
// the writer's process id, must leave them alone.
std::mutex writingMutex;
std::set<std::string> writing;
} // namespace

Result SegmentStore::readManifest(SegmentManifest& out, bool& converted) const
{
    converted = false;
    Result result = SegmentManifest::read(m_folder, out);
    // Only a missing list leads on to the legacy file. A damaged one is reported, since falling
    // back would hide the segments it named.
    if (result != RESULT_NOT_FOUND)
        return result;
    out = {};
    HashIndex legacy;
    std::vector<int64_t> ids;
    if (legacy.mapFile(m_folder + "/" + LEGACY_FILE, HashIndex::ANY_GENERATION, ids) == RESULT_OK) {
        // The legacy index becomes the one segment of a list that so far exists in memory alone,
        // which `converted` tells the caller. With neither file there, the list is empty and the
        // result is still RESULT_OK.
        out.segments.push_back(LEGACY_FILE);
        converted = true;
    }
    return RESULT_OK;
}

std::string SegmentStore::newName() const
{
    static std::atomic<unsigned> counter { 0 };
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The time tells apart the names of two processes that had the same id one after the other,
    // and the counter those made within one microsecond.
    std::string name = SEGMENT_PREFIX + std::to_string(getpid()) + "-"
        + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-"
        + std::to_string(counter++) + SEGMENT_SUFFIX;
    std::lock_guard<std::mutex> lock(writingMutex);
    // Registered before the file exists, so that there is no moment in which removeUnused could
    // meet it unregistered.
    writing.insert(m_folder + "/" + name);
    return name;
}

// Ends the protection newName gave: from here on, removeUnused deletes these files unless the
// manifest it is given lists them.
void SegmentStore::settle(const std::vector<std::string>& names) const
{
    std::lock_guard<std::mutex> lock(writingMutex);
    for (const std::string& name : names)
        writing.erase(m_folder + "/" + name);
}

Result SegmentStore::writeSegment(const HashIndex& index, const std::vector<int64_t>& ids, int64_t generation,
                                  std::string& name) const
{
    name = newName();
    return index.writeFile(m_folder + "/" + name, generation, ids);
}

std::shared_ptr<const HashIndex> SegmentStore::map(const std::string& name, std::vector<int64_t>& ids)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    struct stat info { };
    if (stat((m_folder + "/" + name).c_str(), &info) != 0) {
        m_mapped.erase(name);
        return nullptr;
    }
    const int64_t modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    Mapped& known = m_mapped[name];
    std::shared_ptr<const HashIndex> kept = known.index.lock();
    // The table does not keep an index alive, it only finds one that somebody still holds. Inode
    // and modification time must both match, so a file replaced under the same name is mapped
    // afresh.
    if (kept && known.inode == uint64_t(info.st_ino) && known.modifiedNs == modifiedNs) {
        ids = known.ids;
        return kept;
    }
    auto index = std::make_shared<HashIndex>();
    if (index->mapFile(m_folder + "/" + name, HashIndex::ANY_GENERATION, ids) != RESULT_OK) {
        m_mapped.erase(name);
        return nullptr;
    }
    known.index = index;
    known.ids = ids;
    known.inode = uint64_t(info.st_ino);
    known.modifiedNs = modifiedNs;
    return index;
}

std::vector<std::string> SegmentStore::planMerge(const SegmentManifest& manifest, bool finishing)
{
    struct Sized {
        std::string name;
        double size;
    };
    std::map<int, std::vector<Sized>> tiers;
    std::vector<Sized> all;
    for (const std::string& name : manifest.segments) {
        std::vector<int64_t> ids;
        std::shared_ptr<const HashIndex> index = map(name, ids);
        if (!index)
            continue;
        auto gone = manifest.gone.find(name);
        const double goneShare
            = ids.empty() || gone == manifest.gone.end() ? 0.0 : double(gone->second.size()) / double(ids.size());
        // A plan of one segment is a rewrite: merge copies it without its gone songs. It goes
        // ahead of any merge by size.
        if (goneShare >= m_settings.expungeShare)
            return { name };
        // Gone songs are taken to have an average share of the postings: 1000 postings with a
        // quarter of the songs gone count as 750.
        const double size = double(index->postingCount()) * (1 - goneShare);
        const double floored = std::max(size, double(m_settings.floorPostings));
        // Each tier spans one factor of size above the floor. With a floor of 1000 and a factor of
        // 10, 50000 postings are 50 floors, whose logarithm to base 10 is about 1.7, so tier 1.
        // Anything below the floor counts as the floor and lands in tier 0.
        const int tier
            = int(std::floor(std::log(floored / double(m_settings.floorPostings)) / std::log(m_settings.tierFactor)));
        tiers[tier].push_back({ name, size });
        all.push_back({ name, size });
    }
    auto smallest = [](std::vector<Sized>& segments, size_t count) {
        std::sort(segments.begin(), segments.end(), [](const Sized& a, const Sized& b) { return a.size < b.size; });
        std::vector<std::string> plan;
        for (size_t i = 0; i < std::min(count, segments.size()); ++i)
            plan.push_back(segments[i].name);
        return plan;
    };
    // The map runs from the lowest tier up, so the smallest segments that are due are merged
    // first.
    for (auto& [tier, segments] : tiers) {
        if (segments.size() >= m_settings.segmentsPerTier)
            return smallest(segments, m_settings.mergeAtOnce);
    }
    // Merging k segments into one lowers the count by k - 1, hence the + 1: with 12 segments and
    // at most 10 allowed, the 3 smallest are merged and 10 remain.
    if (finishing && all.size() > m_settings.maxSegments)
        return smallest(all, all.size() - m_settings.maxSegments + 1);
    return {};
}

Result SegmentStore::merge(const std::vector<std::string>& inputs, const SegmentManifest& manifest, int64_t generation,
                           std::string& name)
{
    // In the order of the commit point, so that song numbers keep their order.
    std::vector<std::shared_ptr<const HashIndex>> held;
    // These are bare pointers; `held` owns the indexes and has to outlive the call to writeMerged.
    std::vector<const HashIndex*> parts;
    std::vector<std::vector<bool>> keep;
    std::vector<std::vector<int64_t>> ids;
    for (const std::string& segment : manifest.segments) {
        if (std::find(inputs.begin(), inputs.end(), segment) == inputs.end())
            continue;
        std::vector<int64_t> its;
        std::shared_ptr<const HashIndex> index = map(segment, its);
        if (!index) {
            logLine("SegmentStore::merge", "cannot map " + m_folder + "/" + segment);
            return RESULT_IO_ERROR;
        }
        std::vector<bool> kept(its.size());
        for (size_t i = 0; i < its.size(); ++i)
            kept[i] = !manifest.isGone(segment, its[i]);
        parts.push_back(index.get());
        held.push_back(std::move(index));
        keep.push_back(std::move(kept));
        ids.push_back(std::move(its));
    }
    name = newName();
    return HashIndex::writeMerged(m_folder + "/" + name, parts, keep, ids, generation);
}

void SegmentStore::removeUnused(const SegmentManifest& manifest) const
{
    std::set<std::string> live(manifest.segments.begin(), manifest.segments.end());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool segment = name.rfind(SEGMENT_PREFIX, 0) == 0;
        const bool legacy = name == LEGACY_FILE;
        if ((!segment && !legacy) || live.count(name))
            continue;
        // Another writer's segment that no commit point names yet is its
        // work in progress, unless that writer is gone.
        const pid_t writer = writerOf(name);
        // Signal 0 is not delivered, it only asks whether the process exists; EPERM means that it
        // does, under another user.
        if (segment && writer != getpid() && writer > 0 && (kill(writer, 0) == 0 || errno == EPERM))
            continue;
        // A file left by an earlier process that had the same id is not in the set, so it is
        // deleted.
        if (segment && writer == getpid()) {
            std::lock_guard<std::mutex> lock(writingMutex);
            if (writing.count(m_folder + "/" + name))
                continue;
        }
        std::filesystem::remove(entry.path(), error);
    }
}

} // namespace idserver
