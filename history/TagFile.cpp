/*
 * Turns a record into the bytes of its tag file and back. encode appends eight texts in a fixed
 * order, and decode takes them in the same order through a Reader, whose offset moves past each
 * terminator. Nothing in the bytes tells one text from another, so the two orders must change
 * together.
 */
#include "TagFile.h"

#include <optional>

namespace TagFile {

namespace {

// Writes the low byte first whatever the machine's own order: U+0142 becomes 42 01. A zero unit
// inside the text ends it, since wide would stop there on reading.
void putWide(std::string& out, const std::u16string& text)
{
    for (char16_t unit : text) {
        if (unit == 0)
            break;
        out.push_back(char(unit & 0xff));
        out.push_back(char(unit >> 8));
    }
    out.append(2, '\0');
}

void putBytes(std::string& out, const std::string& text)
{
    out.append(text.c_str()); // up to the first zero byte
    out.push_back('\0');
}

// Reads the texts in file order, never looking past the end of the bytes.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<std::u16string> wide()
    {
        std::u16string text;
        // Steps by whole units, so the zero byte in 41 00 does not end the text. A single byte
        // left at the end is not read, and the text then counts as unterminated.
        for (size_t i = m_offset; i + 1 < m_bytes.size(); i += 2) {
            char16_t unit = char16_t(m_bytes[i] | (m_bytes[i + 1] << 8));
            if (unit == 0) {
                m_offset = i + 2;
                return text;
            }
            text.push_back(unit);
        }
        return std::nullopt;
    }

    std::optional<std::string> narrow()
    {
        for (size_t i = m_offset; i < m_bytes.size(); ++i)
            if (m_bytes[i] == 0) {
                std::string text(reinterpret_cast<const char*>(m_bytes.data()) + m_offset, i - m_offset);
                m_offset = i + 1;
                return text;
            }
        return std::nullopt;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_offset = 0;
};

} // namespace

std::string encode(const TagRecord& record)
{
    std::string out;
    putWide(out, record.album);
    putWide(out, record.artist);
    putWide(out, record.trackTitle);
    putBytes(out, record.wallpaper);
    putBytes(out, record.ringer);
    putBytes(out, record.smsMessage);
    putBytes(out, record.recommend);
    putBytes(out, record.fullSong);
    return out;
}

bool decode(std::span<const uint8_t> bytes, TagRecord& record)
{
    Reader reader(bytes);
    auto album = reader.wide();
    // Each read waits for the one before it. A failed read leaves the offset where it was, so
    // going on would take the same bytes for the next text. The failure passes down the chain to
    // fullSong, where one test covers all eight.
    auto artist = album ? reader.wide() : std::nullopt;
    auto trackTitle = artist ? reader.wide() : std::nullopt;
    auto wallpaper = trackTitle ? reader.narrow() : std::nullopt;
    auto ringer = wallpaper ? reader.narrow() : std::nullopt;
    auto smsMessage = ringer ? reader.narrow() : std::nullopt;
    auto recommend = smsMessage ? reader.narrow() : std::nullopt;
    auto fullSong = recommend ? reader.narrow() : std::nullopt;
    if (!fullSong)
        return false;
    record.album = std::move(*album);
    record.artist = std::move(*artist);
    record.trackTitle = std::move(*trackTitle);
    record.wallpaper = std::move(*wallpaper);
    record.ringer = std::move(*ringer);
    record.smsMessage = std::move(*smsMessage);
    record.recommend = std::move(*recommend);
    record.fullSong = std::move(*fullSong);
    return true;
}

} // namespace TagFile
