/*
 * Turns a Range header and a body's size into the status, offset, length and Content-Range text of
 * the answer, checking the numbers against the size first so that no subtraction wraps below zero.
 */
#include "web/ByteRange.h"

namespace idserver {

namespace {
// Digits only, and few enough that they cannot overflow.
bool parseNumber(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoull(text);
    return true;
}

ByteRange unsatisfiable(uint64_t size)
{
    return { 416, 0, 0, "bytes */" + std::to_string(size) };
}
} // namespace

ByteRange ByteRange::of(const std::string& header, uint64_t size)
{
    const std::string unit = "bytes=";
    // An empty header fails the prefix test too, so a request without a range gets the whole body.
    if (header.compare(0, unit.size(), unit) != 0 || header.find(',') != std::string::npos)
        return { 200, 0, size, "" };
    std::string asked = header.substr(unit.size());
    size_t dash = asked.find('-');
    if (dash == std::string::npos)
        return unsatisfiable(size);
    std::string first = asked.substr(0, dash), last = asked.substr(dash + 1);
    uint64_t start = 0, end = 0;
    if (first.empty()) {
        // The last N bytes.
        uint64_t suffix = 0;
        if (!parseNumber(last, suffix) || suffix == 0 || size == 0)
            return unsatisfiable(size);
        // Of 1000 bytes, "bytes=-200" gives 800 to 999; a suffix of 1000 or more starts at 0.
        start = suffix >= size ? 0 : size - suffix;
        end = size - 1;
    } else {
        if (!parseNumber(first, start) || start >= size)
            return unsatisfiable(size);
        if (last.empty())
            end = size - 1;
        else if (!parseNumber(last, end) || end < start)
            return unsatisfiable(size);
        // "bytes=900-5000" of 1000 bytes ends at 999, which makes the length 100.
        end = end >= size ? size - 1 : end;
    }
    return { 206, start, end - start + 1,
             "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size) };
}

} // namespace idserver
