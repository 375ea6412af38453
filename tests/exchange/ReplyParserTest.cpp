// The reply of the identification service, read in place: one table of bodies
// and what each gives.
#include "exchange/ReplyParser.h"

#include <gtest/gtest.h>

namespace {

// A body as the service writes it: "MELODEX-ID", its zero byte, "1.0", the elements.
std::string reply(const std::string& elements)
{
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 10 letters, the zero and 3 more bytes make 14. The literal is split because \0 followed
    // directly by 1 would be read as a single octal escape.
    return std::string("MELODEX-ID\0"
                       "1.0",
                       14)
        + elements;
}

// The span only borrows the characters, so the body must outlive any parser that reads through it.
std::span<const uint8_t> bytes(const std::string& body)
{
    return { reinterpret_cast<const uint8_t*>(body.data()), body.size() };
}

// The element text begins three bytes after the first zero byte: at 10 + 1 + 3 = 14 for a normal
// prefix, and at 4 if the body starts with zero. It ends at the next zero byte or at the end of
// the body.
TEST(ReplyParserTest, EachBodyGivesItsValues)
{
    // record is the expected result of parse, true once any element has both its tags in order,
    // even with nothing between them. That is why an empty ALBUM gives true with no values. In
    // </ALBUM>x<ALBUM>y</ALBUM> the first closing tag is at 0 and the opening one at 9, so the
    // element is not found.
    struct Case {
        const char* what;
        std::string body;
        bool record;
        ReplyElements values;
    } cases[] = {
        { "artist and title only",
          reply("<ARTIST>Iris Quill</ARTIST><TRACK_TITLE>Hollow</TRACK_TITLE>"),
          true,
          { .artist = "Iris Quill", .trackTitle = "Hollow" } },
        { "all nine, in the service's order",
          reply("<TRACK_TITLE>t</TRACK_TITLE><ARTIST>a</ARTIST><ALBUM>al</ALBUM><ALBUM_ART>http://h/art/1.jpg</"
                "ALBUM_ART><RINGER>r</RINGER><FULL_SONG>f</FULL_SONG><WALLPAPER>w</WALLPAPER><RECOMMEND>rc</"
                "RECOMMEND><SMS_MESSAGE>s m</SMS_MESSAGE>"),
          true,
          { "al", "a", "t", "http://h/art/1.jpg", "w", "r", "s m", "rc", "f", true } },
        { "an opening tag without its closing tag", reply("<ALBUM>Lost"), false, {} },
        { "the closing tag before the opening one", reply("</ALBUM>x<ALBUM>"), false, {} },
        // The closing tag is looked for from the start too, not after the opening one.
        { "a closing tag before the opening one and one after", reply("</ALBUM>x<ALBUM>y</ALBUM>"), false, {} },
        { "closing tag overlapping the opening one", reply("<ALBUM></ALBUM>"), true, {} },
        { "only FULL_SONG, one letter",
          reply("<FULL_SONG>f</FULL_SONG>"),
          true,
          { .fullSong = "f", .fullSongFound = true } },
        { "FULL_SONG empty still counts", reply("<FULL_SONG></FULL_SONG>"), true, { .fullSongFound = true } },
        { "two ALBUMs: the first of each tag",
          reply("<ALBUM>one</ALBUM><ALBUM>two</ALBUM>"),
          true,
          { .album = "one" } },
        { "first opening, first closing, whatever lies between",
          reply("<ALBUM>one<ALBUM>two</ALBUM>"),
          true,
          { .album = "one<ALBUM>two" } },
        { "lower-case tags are not ours", reply("<album>x</album><Artist>y</Artist>"), false, {} },
        { "values kept byte for byte",
          reply("<ARTIST>  <b>Two\r\nLines</b> \xC3\xA9\xFF </ARTIST>"),
          true,
          { .artist = "  <b>Two\r\nLines</b> \xC3\xA9\xFF " } },
        { "text after the next zero byte is not read",
          reply(std::string("<ARTIST>a</ARTIST>\0<ALBUM>b</ALBUM>", 35)),
          true,
          { .artist = "a" } },
        { "a first byte of zero: elements from index 4",
          std::string("\0abc<ARTIST>a</ARTIST>", 22),
          true,
          { .artist = "a" } },
        { "prefix, zero byte and three bytes, nothing more", reply(""), false, {} },
        { "no element: the service knew no song", reply(""), false, {} },
        { "too short for the three bytes",
          std::string("MELODEX-ID\0"
                      "1.",
                      13),
          false,
          {} },
        { "no zero byte at all", "<ARTIST>a</ARTIST>", false, {} },
        { "empty body", "", false, {} },
        { "the three bytes are skipped unread", std::string("P\0<AR<ARTIST>a</ARTIST>", 23), true, { .artist = "a" } },
    };
    // Fields are compared one at a time, each with the row's description, so a failure shows both
    // the row and the field.
    for (const Case& c : cases) {
        ReplyElements got;
        // Leftovers in the output must not survive a parse.
        got.album = "stale";
        // The parser is a temporary, but the bytes it reads belong to the table row, which lives
        // through the whole loop.
        EXPECT_EQ(ReplyParser(bytes(c.body)).parse(got), c.record) << c.what;
        EXPECT_EQ(got.album, c.values.album) << c.what;
        EXPECT_EQ(got.artist, c.values.artist) << c.what;
        EXPECT_EQ(got.trackTitle, c.values.trackTitle) << c.what;
        EXPECT_EQ(got.albumArt, c.values.albumArt) << c.what;
        EXPECT_EQ(got.wallpaper, c.values.wallpaper) << c.what;
        EXPECT_EQ(got.ringer, c.values.ringer) << c.what;
        EXPECT_EQ(got.smsMessage, c.values.smsMessage) << c.what;
        EXPECT_EQ(got.recommend, c.values.recommend) << c.what;
        EXPECT_EQ(got.fullSong, c.values.fullSong) << c.what;
        // An empty FULL_SONG and a missing one both give an empty string; only this flag tells
        // them apart.
        EXPECT_EQ(got.fullSongFound, c.values.fullSongFound) << c.what;
    }
}

TEST(ReplyParserTest, FindTagCountsFromTheElementText)
{
    // Kept in a variable because the parser reads these bytes in place in the calls below.
    std::string body = reply("xx<ARTIST>a</ARTIST>");
    ReplyParser parser(bytes(body));
    EXPECT_EQ(parser.elementText(), "xx<ARTIST>a</ARTIST>");
    // Positions leave out the 14 bytes of prefix: xx fills 0 and 1, the opening tag takes the 8
    // bytes from 2, the letter is at 10 and the closing tag at 11.
    EXPECT_EQ(parser.findTag("<ARTIST>"), 2);
    EXPECT_EQ(parser.findTag("</ARTIST>"), 11);
    // A missing tag gives -1, since 0 is a valid position; a parser with no bytes at all gives the
    // same.
    EXPECT_EQ(parser.findTag("<ALBUM>"), -1);
    EXPECT_EQ(ReplyParser({}).findTag("<ALBUM>"), -1);
}

} // namespace
