#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Result.h"

namespace idserver {

// The commit point of a folder's index: which segment files are live, in
// the order their songs are numbered, and which songs of each are gone
// (removed, or replaced by a copy in a later segment) until a merge drops
// them. It is only ever replaced whole (written beside, flushed to the disk,
// renamed over the old one), so a reader or a crash sees the old list or the
// new one, never a mixture; a segment is written and flushed before any
// list names it.
struct SegmentManifest {
    static constexpr const char* FILE_NAME = "segments";

    std::vector<std::string> segments; // file names within the folder
    std::map<std::string, std::set<int64_t>> gone;
    int64_t generation = 0; // the catalogue's count of changes when written
    int64_t changedMs = 0;  // when it was written, milliseconds since 1970

    // RESULT_NOT_FOUND when the folder has none, RESULT_IO_ERROR (after a
    // line) when it cannot be read or is not whole.
    static Result read(const std::string& folder, SegmentManifest& out);
    // Replaces the folder's list with this one.
    Result write(const std::string& folder) const;

    bool isGone(const std::string& segment, int64_t id) const
    {
        auto found = gone.find(segment);
        return found != gone.end() && found->second.count(id) > 0;
    }
};

} // namespace idserver
