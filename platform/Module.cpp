/*
 * Looks up a program's embedded resources by numeric id, scanning the tables from the start so
 * that the first match wins.
 */
#include "platform/Module.h"

#include "platform/Text.h"

namespace platform {

std::span<const unsigned char> Module::find(std::span<const ResourceEntry> table, int32_t id)
{
    for (const auto& entry : table)
        if (entry.id == id)
            return { entry.data, entry.size };
    return {};
}

std::optional<std::u16string> Module::loadString(int32_t id) const
{
    std::string_view table(reinterpret_cast<const char*>(m_stringTable.data()), m_stringTable.size());
    // The tab is part of the prefix, so id 1 does not match the line of id 12.
    std::string prefix = std::to_string(id) + '\t';
    while (!table.empty()) {
        size_t end = table.find('\n');
        // Without a final newline end is npos, and substr then takes the rest as the last line.
        std::string_view line = table.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(prefix))
            return utf8ToUtf16(line.substr(prefix.size()));
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    }
    return std::nullopt;
}

} // namespace platform
