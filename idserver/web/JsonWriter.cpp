/*
 * Turns strings and numbers into pieces of JSON text that the caller joins into objects. quote()
 * walks its input one UTF-8 sequence at a time and lets the length helper decide whether to copy
 * bytes or put a replacement character in their place.
 */
#include "web/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace idserver {

namespace {
// Length of the valid UTF-8 sequence at `at`, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8Length(const std::string& text, size_t at)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut short by the
    // end of the text is refused without touching memory beyond it.
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned c = byte(at);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || (length == 2 && c < 0xC2))
        return length == 1 ? 1 : 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    unsigned second = byte(at + 1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90)
        || (c == 0xF4 && second >= 0x90) || c > 0xF4) {
        return 0;
    }
    return length;
}
} // namespace

std::string JsonWriter::quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string JsonWriter::quoteOrNull(const std::string& text)
{
    return text.empty() ? "null" : quote(text);
}

std::string JsonWriter::number(double value)
{
    // JSON has no notation for NaN or infinity; writing one would make the whole reply unreadable.
    if (!std::isfinite(value))
        return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace idserver
