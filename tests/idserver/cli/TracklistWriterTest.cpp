// The tracklist's four forms, each written out whole for the same three
// stretches and compared byte for byte: times past a minute and an hour, a
// title holding a comma, quotes and a lone carriage return, an unknown
// stretch between two songs, a song played fast.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/TracklistWriter.h"

namespace idserver {
namespace {

std::vector<Stretch> threeStretches()
{
    Stretch first;
    first.endSeconds = 65.4;
    first.known = true;
    first.song.title = "Night, \"Live\"";
    first.song.artist = "Ann";
    first.song.album = "Best";
    first.score = 123;
    Stretch unknown;
    unknown.startSeconds = 65.4;
    unknown.endSeconds = 3725.48;
    Stretch fast;
    fast.startSeconds = 3725.48;
    fast.endSeconds = 3730;
    fast.known = true;
    fast.song.title = "Cr\rLf";
    fast.song.artist = "Bo";
    fast.song.album = "Two";
    fast.score = 99;
    fast.speed = 1.02;
    return { first, unknown, fast };
}

// What was written to a temporary file, which is then closed.
std::string contents(FILE* out)
{
    std::rewind(out);
    std::string text;
    char chunk[4096];
    while (size_t got = std::fread(chunk, 1, sizeof chunk, out))
        text.append(chunk, got);
    std::fclose(out);
    return text;
}

std::string written(TracklistWriter::Format format, const std::vector<Stretch>& stretches)
{
    FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (!out)
        return "";
    TracklistWriter writer(out, format, "/music/mix.wav");
    writer.begin();
    for (const Stretch& s : stretches)
        writer.write(s);
    writer.end();
    return contents(out);
}

TEST(TracklistWriterTest, EachFormatIsExactlyWhatItsReadersExpect)
{
    struct Case {
        TracklistWriter::Format format;
        const char* expected;
    };
    const Case cases[] = {
        // H:MM:SS.s, rounded to tenths.
        { TracklistWriter::Format::TEXT,
          "0:00:00.0  0:01:05.4  Ann - Night, \"Live\" (Best)  score 123\n"
          "0:01:05.4  1:02:05.5  unknown\n"
          "1:02:05.5  1:02:10.0  Bo - Cr\rLf (Two)  score 99, speed 1.02\n" },
        // RFC 4180: a field with a comma, a quote or a line break (a lone
        // carriage return too) quoted, its quotes doubled.
        { TracklistWriter::Format::CSV,
          "start,end,title,artist,album,confidence\r\n"
          "0.0,65.4,\"Night, \"\"Live\"\"\",Ann,Best,123\r\n"
          "65.4,3725.5,unknown,,,\r\n"
          "3725.5,3730.0,\"Cr\rLf\",Bo,Two,99\r\n" },
        { TracklistWriter::Format::JSON,
          "[\n"
          "  {\"start\": 0.0, \"end\": 65.4, \"known\": true, \"title\": \"Night, \\\"Live\\\"\", \"artist\": \"Ann\", "
          "\"album\": \"Best\", \"confidence\": 123, \"speed\": 1.00},\n"
          "  {\"start\": 65.4, \"end\": 3725.5, \"known\": false},\n"
          "  {\"start\": 3725.5, \"end\": 3730.0, \"known\": true, \"title\": \"Cr\\u000dLf\", \"artist\": \"Bo\", "
          "\"album\": \"Two\", \"confidence\": 99, \"speed\": 1.02}\n"
          "]\n" },
        // Tracks numbered from 01; INDEX in minutes, seconds and frames of
        // 1/75 s (65.4 s is frame 4905: 01:05:30; 3725.48 s is frame
        // 279411: 62:05:36). Quotes and line breaks cannot be in a string.
        { TracklistWriter::Format::CUE,
          "TITLE \"mix\"\n"
          "FILE \"/music/mix.wav\" WAVE\n"
          "  TRACK 01 AUDIO\n"
          "    TITLE \"Night, 'Live'\"\n"
          "    PERFORMER \"Ann\"\n"
          "    REM ALBUM \"Best\"\n"
          "    REM CONFIDENCE 123\n"
          "    INDEX 01 00:00:00\n"
          "  TRACK 02 AUDIO\n"
          "    TITLE \"unknown\"\n"
          "    INDEX 01 01:05:30\n"
          "  TRACK 03 AUDIO\n"
          "    TITLE \"Cr Lf\"\n"
          "    PERFORMER \"Bo\"\n"
          "    REM ALBUM \"Two\"\n"
          "    REM CONFIDENCE 99\n"
          "    INDEX 01 62:05:36\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.format, threeStretches()), c.expected) << int(c.format);
}

// Followed live, a line of what plays now comes before the stretch that
// later covers it, in each form: here a song told at 1.0 s and its stretch,
// then nothing known told at 65.4 s and its stretch. The stretches' lines
// are those of a whole file, and the CUE sheet numbers its tracks as if the
// REM PLAYING comments were not there.
TEST(TracklistWriterTest, WhatPlaysNowComesInLinesOfItsOwnBetweenTheStretches)
{
    NowPlaying song;
    song.startSeconds = 1;
    song.heardSeconds = 9.25;
    song.known = true;
    song.song.title = "Night, \"Live\"";
    song.song.artist = "Ann";
    song.song.album = "Best";
    song.score = 88;
    NowPlaying nothing;
    nothing.startSeconds = 65.4;
    nothing.heardSeconds = 80;
    const std::vector<Stretch> stretches = threeStretches();
    struct Case {
        TracklistWriter::Format format;
        const char* expected;
    };
    const Case cases[] = {
        { TracklistWriter::Format::TEXT,
          "0:00:01.0  playing  Ann - Night, \"Live\" (Best)  score 88\n"
          "0:00:00.0  0:01:05.4  Ann - Night, \"Live\" (Best)  score 123\n"
          "0:01:05.4  playing  unknown\n"
          "0:01:05.4  1:02:05.5  unknown\n" },
        { TracklistWriter::Format::CSV,
          "start,end,title,artist,album,confidence\r\n"
          "1.0,,\"Night, \"\"Live\"\"\",Ann,Best,88\r\n"
          "0.0,65.4,\"Night, \"\"Live\"\"\",Ann,Best,123\r\n"
          "65.4,,unknown,,,\r\n"
          "65.4,3725.5,unknown,,,\r\n" },
        { TracklistWriter::Format::JSON,
          "[\n"
          "  {\"start\": 1.0, \"end\": null, \"playing\": true, \"heard\": 9.2, \"known\": true, \"title\": "
          "\"Night, \\\"Live\\\"\", \"artist\": \"Ann\", \"album\": \"Best\", \"confidence\": 88, \"speed\": 1.00},\n"
          "  {\"start\": 0.0, \"end\": 65.4, \"known\": true, \"title\": \"Night, \\\"Live\\\"\", \"artist\": \"Ann\", "
          "\"album\": \"Best\", \"confidence\": 123, \"speed\": 1.00},\n"
          "  {\"start\": 65.4, \"end\": null, \"playing\": true, \"heard\": 80.0, \"known\": false},\n"
          "  {\"start\": 65.4, \"end\": 3725.5, \"known\": false}\n"
          "]\n" },
        { TracklistWriter::Format::CUE,
          "TITLE \"mix\"\n"
          "FILE \"/music/mix.wav\" WAVE\n"
          "REM PLAYING 00:01:00 \"Ann - Night, 'Live'\"\n"
          "  TRACK 01 AUDIO\n"
          "    TITLE \"Night, 'Live'\"\n"
          "    PERFORMER \"Ann\"\n"
          "    REM ALBUM \"Best\"\n"
          "    REM CONFIDENCE 123\n"
          "    INDEX 01 00:00:00\n"
          "REM PLAYING 01:05:30 \"unknown\"\n"
          "  TRACK 02 AUDIO\n"
          "    TITLE \"unknown\"\n"
          "    INDEX 01 01:05:30\n" },
    };
    for (const Case& c : cases) {
        FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        TracklistWriter writer(out, c.format, "/music/mix.wav");
        writer.begin();
        writer.write(song);
        writer.write(stretches[0]);
        writer.write(nothing);
        writer.write(stretches[1]);
        writer.end();
        EXPECT_EQ(contents(out), c.expected) << int(c.format);
    }
}

// A song without an artist or album has no PERFORMER or REM ALBUM line,
// rather than one of empty quotes.
TEST(TracklistWriterTest, TheCueSheetLeavesOutTagsASongDoesNotHave)
{
    Stretch untagged;
    untagged.endSeconds = 30;
    untagged.known = true;
    untagged.song.title = "track01";
    untagged.score = 80;
    EXPECT_EQ(written(TracklistWriter::Format::CUE, { untagged }),
              "TITLE \"mix\"\n"
              "FILE \"/music/mix.wav\" WAVE\n"
              "  TRACK 01 AUDIO\n"
              "    TITLE \"track01\"\n"
              "    REM CONFIDENCE 80\n"
              "    INDEX 01 00:00:00\n");
}

// A recording with nothing in it still gives a whole document.
TEST(TracklistWriterTest, NoStretchesStillMakeAWholeDocument)
{
    EXPECT_EQ(written(TracklistWriter::Format::JSON, {}), "[]\n");
    EXPECT_EQ(written(TracklistWriter::Format::CSV, {}), "start,end,title,artist,album,confidence\r\n");
    EXPECT_EQ(written(TracklistWriter::Format::CUE, {}), "TITLE \"mix\"\nFILE \"/music/mix.wav\" WAVE\n");
}

} // namespace
} // namespace idserver
