/*
 * Builds the text of a reply from an identification. A matched reply is the no-match reply with
 * elements appended, so both share the same opening bytes. Values are cleaned before they are
 * wrapped in tags, and an empty one becomes the word null only at that last step, which lets a
 * missing cover or link travel as an empty string.
 */
#include "server/ReplyWriter.h"

namespace idserver {

namespace {
void element(std::string& out, const char* name, const std::string& value)
{
    out += std::string("<") + name + ">";
    out += value.empty() ? "null" : value;
    out += std::string("</") + name + ">";
}
} // namespace

std::string ReplyWriter::clean(const std::string& value)
{
    std::string out;
    // Unsigned bytes keep UTF-8 intact: as a signed char, a byte from 0x80 up would compare below
    // 0x20 and turn into a space.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c != '<' && c != '>') {
            out += char(c);
        }
    }
    return out;
}

std::string ReplyWriter::cutUtf8(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // With a limit of 2, "aé" (61 C3 A9) steps back from A9 to C3 and keeps only "a".
    size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) to a character start.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string ReplyWriter::noMatch() const
{
    std::string out = m_config.replyPrefix;
    out += '\0';
    // Padding before the cut keeps a short version three bytes wide: "2" becomes "2" and two
    // spaces.
    out += cutUtf8(m_config.replyVersion + "   ", 3);
    return out;
}

std::string ReplyWriter::link(const std::string& own, const std::string& pattern, const SongInfo& song) const
{
    // A song's own link is not percent-encoded; only values put into the template are.
    if (!own.empty())
        return clean(own);
    return clean(fillTemplate(pattern, song.title, song.artist, song.album, song.id, true));
}

std::string ReplyWriter::write(const Identification& identification, const std::string& artBase) const
{
    std::string out = noMatch();
    if (!identification.matched)
        return out;
    const SongInfo& song = identification.song;
    std::string art = song.hasCover ? artBase + "/art/" + std::to_string(song.id) + ".jpg" : "";
    std::string sms = fillTemplate(m_config.sms, song.title, song.artist, song.album, song.id, false);
    element(out, "TRACK_TITLE", clean(song.title));
    element(out, "ARTIST", clean(song.artist));
    element(out, "ALBUM", clean(song.album));
    element(out, "ALBUM_ART", clean(art));
    element(out, "RINGER", link(song.ringer, m_config.ringer, song));
    element(out, "FULL_SONG", link(song.fullSong, m_config.fullSong, song));
    element(out, "WALLPAPER", link(song.wallpaper, m_config.wallpaper, song));
    element(out, "RECOMMEND", link(song.recommend, m_config.recommend, song));
    element(out, "SMS_MESSAGE", cutUtf8(clean(sms), SMS_LIMIT));
    return out;
}

} // namespace idserver
