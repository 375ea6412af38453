#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/Catalogue.h"

// The songs and searches that every catalogue backend must answer alike:
// word by word, case and accents folded, in natural order of title.
namespace testing_support {

struct SearchSong {
    const char* title;
    const char* artist;
    const char* album;
};
inline const SearchSong SEARCH_SONGS[] = {
    { "Track 10", "", "" },
    { "Track 4", "", "" },
    { "track 2", "", "" },
    { "Déjà Vu", "Beyoncé", "" },
    { "Rock'n'Roll", "The Band", "Live—1971" },
    { "Hoppípolla", "Sigur Rós", "Takk…" },
    { "ÆON", "", "Ñandú" },
};

struct SearchCase {
    const char* query;
    const char* titles; // in order, joined by "|"
};
inline const SearchCase SEARCH_CASES[] = {
    { "track", "track 2|Track 4|Track 10" },
    { "beyonce", "Déjà Vu" },       // an accent in the artist, none typed
    { "DEJA vu", "Déjà Vu" },       // case
    { "vu beyoncé", "Déjà Vu" },    // words in any order, across fields
    { "rock roll", "Rock'n'Roll" }, // typed apart where punctuation joins them
    { "band 1971", "Rock'n'Roll" },
    { "ros hopp", "Hoppípolla" }, // the beginning of a word is enough
    { "nandu", "ÆON" },           // an album's Ñ
    { "aeon", "ÆON" },            // Æ as it is typed
    { "ock", "" },                // inside a word: not a word of it
    { "track 4", "Track 4" },     // every word must be there
    { "deja rock", "" },
    { "  ", "ÆON|Déjà Vu|Hoppípolla|Rock'n'Roll|track 2|Track 4|Track 10" },
};

// The titles a search finds, in order, joined by "|"; every match on one page.
inline std::string searchedTitles(idserver::Catalogue& catalogue, const std::string& text)
{
    idserver::SongPage page;
    idserver::SongQuery query;
    query.text = text;
    EXPECT_EQ(catalogue.search(query, page), idserver::RESULT_OK);
    std::string out;
    for (const idserver::SongInfo& song : page.songs)
        out += (out.empty() ? "" : "|") + song.title;
    EXPECT_EQ(page.total, int64_t(page.songs.size()));
    return out;
}

} // namespace testing_support
