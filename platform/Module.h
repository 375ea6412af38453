#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// One resource compiled into the program, a picture or a sound, addressed by
// its numeric id.
struct ResourceEntry {
    int32_t id;
    const unsigned char* data;
    size_t size;
};

// A program's own resources, as the build embedded them (see resources/).
class Module {
public:
    // stringTable is UTF-8 text, one "<id><TAB><text>" a line.
    Module(std::string name, std::span<const ResourceEntry> images, std::span<const ResourceEntry> sounds,
           std::span<const unsigned char> stringTable, std::span<const unsigned char> iconPng)
        : m_name(std::move(name))
        , m_images(images)
        , m_sounds(sounds)
        , m_stringTable(stringTable)
        , m_iconPng(iconPng)
    {
    }

    const std::string& name() const { return m_name; }
    // The GIF bytes of picture id; empty when the program has no such picture.
    std::span<const unsigned char> image(int32_t id) const { return find(m_images, id); }
    // The WAVE file bytes of sound id; empty when there is none.
    std::span<const unsigned char> sound(int32_t id) const { return find(m_sounds, id); }
    // String id of the string table as wide text; none when the table has no such string.
    std::optional<std::u16string> loadString(int32_t id) const;
    std::span<const unsigned char> iconPng() const { return m_iconPng; }

private:
    static std::span<const unsigned char> find(std::span<const ResourceEntry>, int32_t id);

    std::string m_name;
    std::span<const ResourceEntry> m_images;
    std::span<const ResourceEntry> m_sounds;
    std::span<const unsigned char> m_stringTable;
    std::span<const unsigned char> m_iconPng;
};

} // namespace platform
