#include "store/SongSearch.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace idserver {

namespace {
// The base letter of each of U+00C0 to U+017F (Latin-1 Supplement's and
// Latin Extended-A's letters) in lower case; 0 where it is not a letter
// (× and ÷). Letters that are two in one (æ, œ, ß, ĳ) are spelt out by
// foldInto.
const char LATIN_BASE[] = "aaaaaaaceeeeiiii"  // C0-CF
                          "dnooooo\0ouuuuyts" // D0-DF: Ð Ñ Ò-Ö × Ø Ù-Ü Ý Þ ß
                          "aaaaaaaceeeeiiii"  // E0-EF
                          "dnooooo\0ouuuuyty" // F0-FF
                          "aaaaaaccccccccdd"  // 100-10F
                          "ddeeeeeeeeeegggg"  // 110-11F
                          "gggghhhhiiiiiiii"  // 120-12F
                          "iiiijjkkklllllll"  // 130-13F
                          "lllnnnnnnnnnoooo"  // 140-14F
                          "oooorrrrrrssssss"  // 150-15F
                          "ssttttttuuuuuuuu"  // 160-16F
                          "uuuuwwyyyzzzzzzs"; // 170-17F

// One code point from UTF-8 at `i`, which moves past it; U+FFFD for a
// malformed sequence (one byte consumed).
uint32_t nextCodePoint(const std::string& text, size_t& i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        point = (point << 6) | (next & 0x3F);
    }
    i += size_t(extra) + 1;
    return point;
}

void appendUtf8(std::string& out, uint32_t point)
{
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

// The folded form of one code point: a letter or digit (0 for a separator).
uint32_t foldPoint(uint32_t p)
{
    if (p < 0x80) {
        if (p >= 'A' && p <= 'Z')
            return p + 32;
        return (p >= 'a' && p <= 'z') || (p >= '0' && p <= '9') ? p : 0;
    }
    if (p >= 0xC0 && p <= 0x17F)
        return uint32_t(static_cast<unsigned char>(LATIN_BASE[p - 0xC0]));
    if (p >= 0x300 && p <= 0x36F)
        return 0xFFFFFFFF; // a combining mark: dropped, not a separator
    if ((p >= 0x391 && p <= 0x3A9) || (p >= 0x410 && p <= 0x42F))
        return p + 32; // Greek and Cyrillic capitals
    if (p >= 0x400 && p <= 0x40F)
        return p + 80;
    // Punctuation and symbols of the general blocks separate words; any
    // other character (letters of other scripts) stands as it is.
    if (p < 0x370 || (p >= 0x2000 && p <= 0x2BFF) || (p >= 0x3000 && p <= 0x303F) || p == 0xFFFD)
        return 0;
    return p;
}

// The letters two in one are written as their two, as people type them.
const char* spelt(uint32_t p)
{
    switch (p) {
    case 0xC6:
    case 0xE6:
        return "ae";
    case 0xDF:
        return "ss";
    case 0x132:
    case 0x133:
        return "ij";
    case 0x152:
    case 0x153:
        return "oe";
    default:
        return nullptr;
    }
}
} // namespace

std::string SongSearch::fold(const std::string& text)
{
    std::string out;
    bool space = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t point = nextCodePoint(text, i);
        if (const char* two = spelt(point)) {
            if (space)
                out += ' ';
            space = false;
            out += two;
            continue;
        }
        uint32_t folded = foldPoint(point);
        if (folded == 0xFFFFFFFF)
            continue;
        if (folded == 0) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        appendUtf8(out, folded);
    }
    return out;
}

std::string SongSearch::sortKeyOf(const std::string& title)
{
    // Numbers are padded to twelve digits, so that comparing the keys byte
    // by byte compares them by value.
    std::string folded = fold(title), out;
    for (size_t i = 0; i < folded.size();) {
        if (folded[i] < '0' || folded[i] > '9') {
            out += folded[i++];
            continue;
        }
        size_t end = folded.find_first_not_of("0123456789", i);
        std::string digits = folded.substr(i, end == std::string::npos ? std::string::npos : end - i);
        size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
        if (digits.size() < 12)
            digits.insert(0, 12 - digits.size(), '0');
        out += digits;
        i = end == std::string::npos ? folded.size() : end;
    }
    return out;
}

SongSearch::Entry SongSearch::entryOf(int64_t id, const std::string& title, const std::string& artist,
                                      const std::string& album)
{
    // Built by appending: GCC 12 warns (wrongly, -Wrestrict) about the
    // inlined copy that `" " + std::string` makes at -O3.
    std::string words = " ";
    words += fold(title);
    words += ' ';
    words += fold(artist);
    words += ' ';
    words += fold(album);
    return { id, std::move(words), sortKeyOf(title) };
}

void SongSearch::reset(std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.id < b.id;
    });
    m_entries = std::move(entries);
}

std::vector<int64_t> SongSearch::find(const std::string& query, int64_t offset, int64_t limit, int64_t& total) const
{
    std::vector<std::string> words;
    std::istringstream split(fold(query));
    for (std::string word; split >> word;)
        words.push_back(" " + word);
    std::vector<int64_t> page;
    total = 0;
    for (const Entry& entry : m_entries) {
        bool all = std::all_of(words.begin(), words.end(),
                               [&](const std::string& w) { return entry.words.find(w) != std::string::npos; });
        if (!all)
            continue;
        if (total >= offset && int64_t(page.size()) < limit)
            page.push_back(entry.id);
        ++total;
    }
    return page;
}

} // namespace idserver
