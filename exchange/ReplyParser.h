#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The values of one reply, as bytes exactly as the service sent them; empty
// where the element is missing or incomplete.
struct ReplyElements {
    std::string album;
    std::string artist;
    std::string trackTitle;
    std::string albumArt;
    std::string wallpaper;
    std::string ringer;
    std::string smsMessage;
    std::string recommend;
    std::string fullSong;
    bool fullSongFound = false; // FULL_SONG had both its tags
};

// Reads the identification service's reply in place. The body is a prefix
// ending in a zero byte, three more bytes, then the element text up to the
// next zero byte (or the body's end); each value stands between "<NAME>" and
// "</NAME>", in any order, with anything else around them ignored.
class ReplyParser {
public:
    explicit ReplyParser(std::span<const uint8_t> body);

    // Where tag first occurs in the element text, or -1.
    int32_t findTag(std::string_view tag) const;
    // Fills elements; false when no element had both its tags in order.
    bool parse(ReplyElements&) const;

    // The element text; empty when the body is too short to hold one.
    std::string_view elementText() const { return text; }

private:
    // The value between <name> and </name>; false when the pair is not complete.
    bool findValue(std::string_view name, std::string& value) const;

    std::string_view text;
};
