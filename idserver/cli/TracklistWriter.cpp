/*
 * Turns decided stretches and now-playing notices into text, CSV, JSON or CUE output on a stream
 * the caller supplies. The caller maps a format name with parseFormat, constructs the writer,
 * calls begin once before the first write and end after the last, even when nothing was written,
 * so that header and closing bracket are there. Both write overloads share one running count,
 * which places the commas between JSON objects; a second count numbers the CUE tracks.
 */
#include "cli/TracklistWriter.h"

#include <cmath>
#include <filesystem>

#include "cli/CsvField.h"
#include "web/JsonWriter.h"

namespace idserver {

namespace {
// H:MM:SS.s for people.
std::string clock(double seconds)
{
    // Rounding the whole value first lets a carry reach every field: 59.96 s becomes 600 tenths
    // and prints 0:01:00.0, not 60.0 seconds. 3725.26 s prints 1:02:05.3.
    long tenths = std::lround(seconds * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld.%ld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                  tenths % 10);
    return text;
}

// A CUE sheet's strings are quoted and cannot hold a quote or a line break.
std::string cueString(std::string text)
{
    for (char& c : text)
        if (c == '"')
            c = '\'';
        else if (c == '\r' || c == '\n')
            c = ' ';
    return "\"" + text + "\"";
}

// MM:SS:FF, frames of 1/75 s, as CUE sheets count.
std::string cueTime(double seconds)
{
    // Minutes are not wrapped into hours, as there is no hour field: 3725 s prints 62:05:00. 61.5
    // s is 4612.5 frames, rounded to 4613, and prints 01:01:38.
    long frames = std::lround(seconds * 75);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / 75 / 60, frames / 75 % 60, frames % 75);
    return text;
}
} // namespace

// Names match exactly, case included; on false `format` keeps the value the caller gave it.
bool TracklistWriter::parseFormat(const std::string& name, Format& format)
{
    static const std::pair<const char*, Format> names[]
        = { { "text", Format::TEXT }, { "csv", Format::CSV }, { "json", Format::JSON }, { "cue", Format::CUE } };
    for (const auto& [text, value] : names) {
        if (name == text) {
            format = value;
            return true;
        }
    }
    return false;
}

TracklistWriter::TracklistWriter(FILE* out, Format format, const std::string& source)
    : m_out(out)
    , m_format(format)
    , m_source(source)
{
}

void TracklistWriter::begin()
{
    // JSON's bracket goes out without a line break because each object brings its own, which lets
    // an empty list close as [] on one line. The CUE title is the source's name without folder and
    // extension: mixes/friday.flac gives friday.
    if (m_format == Format::CSV)
        std::fputs("start,end,title,artist,album,confidence\r\n", m_out);
    else if (m_format == Format::JSON)
        std::fputs("[", m_out);
    else if (m_format == Format::CUE)
        std::fprintf(m_out, "TITLE %s\nFILE %s WAVE\n",
                     cueString(std::filesystem::path(m_source).stem().string()).c_str(), cueString(m_source).c_str());
    std::fflush(m_out);
}

void TracklistWriter::write(const Stretch& s)
{
    const std::string title = s.known ? s.song.title : "unknown";
    switch (m_format) {
    case Format::TEXT:
        // Speed is shown only when it is not exactly 1, cut to four characters: 1.04 becomes
        // 1.040000, then 1.04.
        if (s.known)
            std::fprintf(m_out, "%s  %s  %s - %s (%s)  score %d%s\n", clock(s.startSeconds).c_str(),
                         clock(s.endSeconds).c_str(), s.song.artist.c_str(), s.song.title.c_str(), s.song.album.c_str(),
                         s.score, s.speed == 1 ? "" : (", speed " + std::to_string(s.speed).substr(0, 4)).c_str());
        else
            std::fprintf(m_out, "%s  %s  unknown\n", clock(s.startSeconds).c_str(), clock(s.endSeconds).c_str());
        break;
    case Format::CSV:
        // An unknown stretch keeps all six columns, the last three empty, so rows stay in line
        // with the header.
        std::fprintf(m_out, "%.1f,%.1f,%s,%s,%s,%s\r\n", s.startSeconds, s.endSeconds, csvField(title).c_str(),
                     csvField(s.known ? s.song.artist : "").c_str(), csvField(s.known ? s.song.album : "").c_str(),
                     s.known ? std::to_string(s.score).c_str() : "");
        break;
    case Format::JSON:
        // The comma goes before an object, not after it, because whether another follows is not
        // known yet. m_written counts now-playing objects too, so one printed earlier also calls
        // for a comma here.
        std::fprintf(m_out, "%s\n  {\"start\": %.1f, \"end\": %.1f, \"known\": %s", m_written ? "," : "",
                     s.startSeconds, s.endSeconds, s.known ? "true" : "false");
        if (s.known)
            std::fprintf(m_out, ", \"title\": %s, \"artist\": %s, \"album\": %s, \"confidence\": %d, \"speed\": %.2f",
                         JsonWriter::quote(s.song.title).c_str(), JsonWriter::quote(s.song.artist).c_str(),
                         JsonWriter::quote(s.song.album).c_str(), s.score, s.speed);
        std::fputs("}", m_out);
        break;
    case Format::CUE:
        // A track carries only its start. An unknown stretch still takes a track, which marks
        // where the song before it stops.
        std::fprintf(m_out, "  TRACK %02d AUDIO\n    TITLE %s\n", m_tracks + 1, cueString(title).c_str());
        // A tag the song does not have is left out, not written empty.
        if (s.known && !s.song.artist.empty())
            std::fprintf(m_out, "    PERFORMER %s\n", cueString(s.song.artist).c_str());
        if (s.known && !s.song.album.empty())
            std::fprintf(m_out, "    REM ALBUM %s\n", cueString(s.song.album).c_str());
        if (s.known)
            std::fprintf(m_out, "    REM CONFIDENCE %d\n", s.score);
        std::fprintf(m_out, "    INDEX 01 %s\n", cueTime(s.startSeconds).c_str());
        break;
    }
    ++m_written;
    ++m_tracks;
    std::fflush(m_out);
}

void TracklistWriter::write(const NowPlaying& now)
{
    const std::string title = now.known ? now.song.title : "unknown";
    switch (m_format) {
    case Format::TEXT:
        if (now.known)
            std::fprintf(m_out, "%s  playing  %s - %s (%s)  score %d%s\n", clock(now.startSeconds).c_str(),
                         now.song.artist.c_str(), now.song.title.c_str(), now.song.album.c_str(), now.score,
                         now.speed == 1 ? "" : (", speed " + std::to_string(now.speed).substr(0, 4)).c_str());
        else
            std::fprintf(m_out, "%s  playing  unknown\n", clock(now.startSeconds).c_str());
        break;
    case Format::CSV:
        std::fprintf(m_out, "%.1f,,%s,%s,%s,%s\r\n", now.startSeconds, csvField(title).c_str(),
                     csvField(now.known ? now.song.artist : "").c_str(),
                     csvField(now.known ? now.song.album : "").c_str(),
                     now.known ? std::to_string(now.score).c_str() : "");
        break;
    case Format::JSON:
        std::fprintf(m_out, "%s\n  {\"start\": %.1f, \"end\": null, \"playing\": true, \"heard\": %.1f, \"known\": %s",
                     m_written ? "," : "", now.startSeconds, now.heardSeconds, now.known ? "true" : "false");
        if (now.known)
            std::fprintf(m_out, ", \"title\": %s, \"artist\": %s, \"album\": %s, \"confidence\": %d, \"speed\": %.2f",
                         JsonWriter::quote(now.song.title).c_str(), JsonWriter::quote(now.song.artist).c_str(),
                         JsonWriter::quote(now.song.album).c_str(), now.score, now.speed);
        std::fputs("}", m_out);
        break;
    case Format::CUE:
        // A comment to CUE readers: the sheet's tracks are the stretches alone.
        std::fprintf(
            m_out, "REM PLAYING %s %s\n", cueTime(now.startSeconds).c_str(),
            cueString(now.known && !now.song.artist.empty() ? now.song.artist + " - " + title : title).c_str());
        break;
    }
    // m_tracks stays as it is, so the next stretch's TRACK number follows the last stretch's
    // without a gap.
    ++m_written;
    std::fflush(m_out);
}

void TracklistWriter::end()
{
    // The last object leaves its line open, so a line break comes before the bracket; with no
    // objects the bracket directly follows begin's.
    if (m_format == Format::JSON)
        std::fputs(m_written ? "\n]\n" : "]\n", m_out);
    std::fflush(m_out);
}

} // namespace idserver
