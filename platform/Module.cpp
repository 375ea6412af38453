#include "Module.h"

#include "Text.h"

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
    for (const auto& entry : m_strings)
        if (entry.id == id)
            return utf8ToUtf16({ reinterpret_cast<const char*>(entry.data), entry.size });
    return std::nullopt;
}

} // namespace platform
