/*
 * Narrows a reply body to a view of its element text and copies named values out of it. The
 * constructor sets that view, parse asks findValue for each known element, and findValue locates
 * both tags through findTag. The view points into the caller's body, so the body must outlive the
 * parser; the values filled in are copies.
 */
#include "ReplyParser.h"

#include <algorithm>

namespace {
// The prefix's zero byte is followed by three bytes that carry nothing we use.
constexpr size_t SKIPPED_AFTER_PREFIX = 3;
} // namespace

ReplyParser::ReplyParser(std::span<const uint8_t> body)
{
    auto prefixEnd = std::find(body.begin(), body.end(), uint8_t(0));
    // With the zero at index 3 the text starts at 3 + 1 + 3 = 7. A body of exactly 7 bytes passes
    // the check below and gives an empty text.
    size_t start = size_t(prefixEnd - body.begin()) + 1 + SKIPPED_AFTER_PREFIX;
    // A body that ends before its element text has none.
    if (prefixEnd == body.end() || start > body.size())
        return;
    auto rest = body.subspan(start);
    size_t textLength = size_t(std::find(rest.begin(), rest.end(), uint8_t(0)) - rest.begin());
    text = std::string_view(reinterpret_cast<const char*>(rest.data()), textLength);
}

int32_t ReplyParser::findTag(std::string_view tag) const
{
    size_t at = text.find(tag);
    return at == std::string_view::npos ? -1 : int32_t(at);
}

bool ReplyParser::findValue(std::string_view name, std::string& value) const
{
    std::string opening = "<" + std::string(name) + ">";
    std::string closing = "</" + std::string(name) + ">";
    // Both searches start at the beginning: the first of each counts.
    int32_t open = findTag(opening);
    int32_t close = findTag(closing);
    // In "<ALBUM>Blue</ALBUM>" open is 0, start 7 and close 11, so the value is 4 bytes long.
    int32_t start = open + int32_t(opening.size());
    if (open < 0 || close < 0 || close < start) {
        value.clear();
        return false;
    }
    value.assign(text.substr(size_t(start), size_t(close - start)));
    return true;
}

bool ReplyParser::parse(ReplyElements& elements) const
{
    bool found = false;
    // |= does not short-circuit, so the later elements are still filled or cleared after one is
    // found.
    found |= findValue("ALBUM", elements.album);
    found |= findValue("ARTIST", elements.artist);
    found |= findValue("TRACK_TITLE", elements.trackTitle);
    found |= findValue("ALBUM_ART", elements.albumArt);
    found |= findValue("WALLPAPER", elements.wallpaper);
    found |= findValue("RINGER", elements.ringer);
    found |= findValue("SMS_MESSAGE", elements.smsMessage);
    found |= findValue("RECOMMEND", elements.recommend);
    // Kept apart because an empty pair of tags and a missing one both leave the string empty.
    elements.fullSongFound = findValue("FULL_SONG", elements.fullSong);
    return found || elements.fullSongFound;
}
