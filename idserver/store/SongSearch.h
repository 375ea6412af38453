#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idserver {

// Browsing as people expect it, the same for every backend that holds the
// catalogue's songs in a list: a query matches word by word (each word it
// holds begins a word of the title, artist or album, in any order), with case
// and accents folded ("beyonce" finds "Beyoncé", "rock roll" finds
// "Rock'n'Roll"); songs come in natural order of title, numbers by value
// ("Track 4" before "Track 10").
class SongSearch {
public:
    struct Entry {
        int64_t id = 0;
        std::string words;   // " folded words of title artist album"
        std::string sortKey; // the title folded, its numbers padded
    };

    // Lower case, accents and other marks taken off Latin letters, and every
    // run of characters that are neither letters nor digits made one space.
    static std::string fold(const std::string& text);
    static std::string sortKeyOf(const std::string& title);
    static Entry entryOf(int64_t id, const std::string& title, const std::string& artist, const std::string& album);

    // Replaces the songs searched; `entries` in any order.
    void reset(std::vector<Entry> entries);
    // The ids of one page of the songs `query` matches (every song when it has
    // no words), in order, and how many match in all.
    std::vector<int64_t> find(const std::string& query, int64_t offset, int64_t limit, int64_t& total) const;

private:
    std::vector<Entry> m_entries; // in order
};

} // namespace idserver
