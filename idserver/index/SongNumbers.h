#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "index/HashIndex.h"

namespace idserver {

// The postings a catalogue answers a query with name songs by catalogue id;
// the matcher counts per song in arrays, so the songs are numbered 0, 1, ...
// first. Numbers follow the ids' order, as in an index built from the whole
// catalogue, so that songs that tie are ranked the same way there and here.
class SongNumbers {
public:
    // Puts each song's number in place of its id; returns the ids by number.
    static std::vector<int64_t> renumber(std::vector<Posting>& postings);
    // Drops the postings of the songs `dropped` names; `starts` (the start
    // of each hash's postings, and their end) follow.
    static void leaveOut(const std::function<bool(uint32_t)>& dropped, std::vector<uint32_t>& starts,
                         std::vector<Posting>& postings);
};

} // namespace idserver
