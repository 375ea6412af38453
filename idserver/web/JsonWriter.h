#pragma once

#include <cstdint>
#include <string>

namespace idserver {

// Builds the API's JSON texts by hand: they are few and small. Texts from
// the catalogue (tags from users' files) may hold anything, so quote() makes
// valid UTF-8 of them and escapes the characters that could close a script
// or a tag should a reply ever end up inside a page.
class JsonWriter {
public:
    static std::string quote(const std::string& text);
    // `text` quoted, or null when it is empty.
    static std::string quoteOrNull(const std::string& text);
    static std::string number(double value);
    static std::string number(int64_t value) { return std::to_string(value); }
};

} // namespace idserver
