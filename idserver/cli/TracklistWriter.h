#pragma once

#include <cstdio>
#include <string>

#include "match/Tracklist.h"

namespace idserver {

// Prints stretches as they are decided, in one of four forms: text (a line
// each, for people), csv (RFC 4180, a header row), json (an array of
// objects, closed at the end; each object printed once decided), cue (a CUE
// sheet, what DJ and mix tools read: a track for each stretch, unknown ones
// titled as such). Each stretch is flushed at once, so a pipe sees it live.
// Followed live, what plays now comes in lines of its own between them (a
// first word that the stretch's line later confirms or corrects): text
// with "playing" in place of the end, csv with the end left empty, json an
// object with "playing": true and "end": null, cue a REM PLAYING line.
class TracklistWriter {
public:
    enum class Format { TEXT, CSV, JSON, CUE };
    static bool parseFormat(const std::string& name, Format& format);

    // `source` names the recording in a CUE sheet's FILE line.
    TracklistWriter(FILE* out, Format format, const std::string& source);
    void begin();
    void write(const Stretch& stretch);
    void write(const NowPlaying& now);
    void end();

private:
    FILE* m_out;
    Format m_format;
    std::string m_source;
    int m_written = 0; // lines or objects of either kind
    int m_tracks = 0;  // stretches
};

} // namespace idserver
