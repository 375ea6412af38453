#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "index/HashIndex.h"
#include "store/SegmentManifest.h"

namespace idserver {

// The tunables of a folder's segments, with the reasons for their values.
struct IndexSettings {
    // Songs stored since the last commit are written as a segment once they
    // hold this many landmarks: building one takes about 24 bytes a landmark
    // (the postings before, during and after grouping), so 4 million keep
    // it near 100 MB, some 6 hours of music.
    size_t flushLandmarks = 4'000'000;
    // Tiered merging: a segment's size is its postings less its gone songs'
    // share; sizes below the floor count as the floor, so small segments
    // share one tier. A tier of `segmentsPerTier` or more segments has its
    // smallest `mergeAtOnce` merged into one, which lands in the next tier:
    // each posting is rewritten about once a tier (log10 of the catalogue's
    // size over the floor).
    uint64_t floorPostings = 2'000'000;
    double tierFactor = 10;
    size_t segmentsPerTier = 4;
    size_t mergeAtOnce = 4;
    // A query reads every live segment: each is one more look-up of a
    // hash's group start, a cache miss, per landmark. At 100 hours ten
    // segments made clips of songs outside the catalogue take 52 ms instead
    // of 28 with one (median, two threads). So once a run is over, the
    // smallest segments are merged until no more than this many are live:
    // the big ones stay as they are, and an addition rewrites little.
    size_t maxSegments = 3;
    // A segment with this share of its songs gone is rewritten without them.
    double expungeShare = 0.3;
    // Songs whose landmarks are read back from the segments (a copy with
    // `index --from`) are read this many landmarks at a time (at least one
    // song): each piece is a pass over the postings of the segments that
    // hold its songs, since a segment keeps them by hash, not by song. 8
    // million take 64 MB as they are read; at 1,000 hours that is some 85
    // passes, of about a second each.
    size_t readLandmarks = 8'000'000;
    // For tests: a commit stops right after this step, as a crash there
    // would leave it (no clean-up). 0 never; 1 a new segment written, 2 the
    // commit point naming it written, 3 a merged segment written, 4 the
    // commit point naming it written.
    int stopAfterStep = 0;
    // For tests: runs after a merged segment is written and before the
    // write lock is taken to name it, as another writer may meanwhile.
    std::function<void()> beforeMergeCommit;
};

// A song's landmarks as a commit takes them from the catalogue's rows.
struct PendingSong {
    int64_t id = 0;
    std::vector<Landmark> landmarks;
};

// The segment files of one folder: writing new ones, merging, mapping, and
// the merge policy. The commit point itself is SegmentManifest; deciding
// which songs are gone is the catalogue's (it knows the rows). Mapped
// segments are kept for reuse while any view holds them.
class SegmentStore {
public:
    // The single index file of a catalogue made before segments.
    static constexpr const char* LEGACY_FILE = "catalogue.index";

    SegmentStore(std::string folder, IndexSettings settings)
        : m_folder(std::move(folder))
        , m_settings(std::move(settings))
    {
    }
    const IndexSettings& settings() const { return m_settings; }
    const std::string& folder() const { return m_folder; }

    // The commit point; a folder with none but a readable catalogue.index
    // of before gets a list that names that file as its one segment
    // (`converted` set), and one with neither an empty list.
    Result readManifest(SegmentManifest& out, bool& converted) const;

    // Writes a finished index of songs `ids` as a new segment file, flushed
    // to the disk; `name` is its file name within the folder.
    Result writeSegment(const HashIndex& index, const std::vector<int64_t>& ids, int64_t generation,
                        std::string& name) const;
    // Maps a segment (the one already mapped, while a view holds it).
    std::shared_ptr<const HashIndex> map(const std::string& name, std::vector<int64_t>& ids);

    // The next merge the policy asks for (none when empty): a segment with
    // many songs gone alone, the smallest of a full tier, or, `finishing`
    // (a run is over), the smallest segments past maxSegments. Asked again
    // after each merge until it asks for none.
    std::vector<std::string> planMerge(const SegmentManifest& manifest, bool finishing);
    // Writes the live songs of `inputs` as one new segment (streaming).
    Result merge(const std::vector<std::string>& inputs, const SegmentManifest& manifest, int64_t generation,
                 std::string& name);
    // The files written by writeSegment and merge are this process's work
    // in progress, which removeUnused leaves, until they are settled: named
    // by a commit point, or given up (and deleted by the caller).
    void settle(const std::vector<std::string>& names) const;
    // Deletes segment files no commit point names any more, and those that
    // writers which are gone left half-made. A reader that mapped one keeps
    // its pages until it lets go.
    void removeUnused(const SegmentManifest& manifest) const;

    bool stopsAfter(int step) const { return m_settings.stopAfterStep == step; }

private:
    std::string newName() const;
    std::string m_folder;
    IndexSettings m_settings;
    // A segment is never changed once written, so one mapped is reused
    // while its file is the same one (a file put in its place, or none,
    // is mapped again or found missing).
    struct Mapped {
        std::weak_ptr<const HashIndex> index;
        std::vector<int64_t> ids;
        uint64_t inode = 0;
        int64_t modifiedNs = 0;
    };
    std::mutex m_mutex; // guards m_mapped
    std::map<std::string, Mapped> m_mapped;
};

} // namespace idserver
