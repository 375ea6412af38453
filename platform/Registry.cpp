/*
 * Loads the values of one key from a REGEDIT4 text file and answers queries from memory. open
 * scans the file line by line, using readQuoted for the value names and readData to turn the text
 * after '=' into bytes; queryValue then searches what was kept. Key and value names are lowercased
 * both when stored and when looked up, so case does not matter.
 */
#include "platform/Registry.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string lower(std::string text)
{
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative numbers,
    // for which it is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> readQuoted(const std::string& text, size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < text.size())
            c = text[++pos];
        out.push_back(c);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> readData(const std::string& text)
{
    std::vector<uint8_t> bytes;
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        auto value = readQuoted(text, pos);
        if (!value)
            return std::nullopt;
        // Text is stored as little-endian UTF-16 with a two-byte terminator: "Hi" becomes 48 00 69
        // 00 00 00.
        for (char16_t unit : utf8ToUtf16(*value)) {
            bytes.push_back(uint8_t(unit & 0xFF));
            bytes.push_back(uint8_t(unit >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }
    if (text.rfind("dword:", 0) == 0) {
        char* end = nullptr;
        unsigned long value = std::strtoul(text.c_str() + 6, &end, 16);
        // Lowest byte first: dword:0000012c becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return bytes;
    }
    if (text.rfind("hex:", 0) == 0) {
        std::istringstream in(text.substr(4));
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty())
                bytes.push_back(uint8_t(std::strtoul(item.c_str(), nullptr, 16)));
        return bytes;
    }
    // For any other kind of data open skips the value and reads on.
    return std::nullopt;
}

} // namespace

std::optional<RegistryKey> RegistryKey::open(const std::filesystem::path& file, const std::string& keyPath)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    // Only the start of the line is compared, so a carriage return after the signature does no
    // harm.
    if (!std::getline(in, line) || line.rfind("REGEDIT4", 0) != 0) {
        std::fprintf(stderr, "melodex: %s is not a REGEDIT4 registry file; its values are not used\n", file.c_str());
        return std::nullopt;
    }
    std::string wanted = "[" + lower(keyPath) + "]";
    bool found = false, inKey = false;
    RegistryKey key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Every section header sets this anew, so values are taken only until the next header.
            // A key that appears twice contributes both groups.
            inKey = lower(line) == wanted;
            found = found || inKey;
            continue;
        }
        if (!inKey || line.empty() || line[0] != '"')
            continue;
        size_t pos = 0;
        auto name = readQuoted(line, pos);
        if (!name || pos >= line.size() || line[pos] != '=')
            continue;
        if (auto data = readData(line.substr(pos + 1)))
            key.m_values.emplace_back(lower(*name), std::move(*data));
    }
    // A key that is present but holds no usable values still opens, as an empty one.
    if (!found)
        return std::nullopt;
    return key;
}

// data changes only on success. A value of exactly maxBytes fits, and of several values with one
// name the first in the file answers.
int32_t RegistryKey::queryValue(const std::string& name, std::vector<uint8_t>& data, size_t maxBytes) const
{
    std::string wanted = lower(name);
    for (const auto& [valueName, bytes] : m_values) {
        if (valueName != wanted)
            continue;
        if (bytes.size() > maxBytes)
            return ERROR_MORE_DATA;
        data = bytes;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

} // namespace platform
