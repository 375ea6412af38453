/*
 * Checks the tag file format in both directions: three texts of 16-bit units, then five of single
 * bytes, each ended by a zero of its own width and with no lengths or header. A table pairs
 * records with their exact bytes; each record must encode to those bytes and each file must decode
 * to that record. Further tests cover zeros inside texts, extra bytes at the end, and files cut
 * short, which must be refused with the record left as it was.
 */
#include "history/TagFile.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Takes numbers so that zeros and values above 0x7f can be written plainly; a string literal
// without a length would end at the first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// Borrows the string's memory, so the string must live until decode has returned. A temporary
// passed in the same expression does.
std::span<const uint8_t> view(const std::string& s)
{
    return { reinterpret_cast<const uint8_t*>(s.data()), s.size() };
}

// The five byte texts come in file order: wallpaper, ringer, SMS message, recommend, full song. A
// list passed here must have five entries, since they are read by index without a check.
TagRecord record(std::u16string album, std::u16string artist, std::u16string title,
                 std::vector<std::string> narrow = { "", "", "", "", "" })
{
    TagRecord r;
    r.album = std::move(album);
    r.artist = std::move(artist);
    r.trackTitle = std::move(title);
    r.wallpaper = narrow[0];
    r.ringer = narrow[1];
    r.smsMessage = narrow[2];
    r.recommend = narrow[3];
    r.fullSong = narrow[4];
    return r;
}

// Covers the eight stored texts. The tag number is left out because it is not part of the file's
// bytes.
void expectSameTexts(const TagRecord& actual, const TagRecord& expected)
{
    EXPECT_EQ(actual.album, expected.album);
    EXPECT_EQ(actual.artist, expected.artist);
    EXPECT_EQ(actual.trackTitle, expected.trackTitle);
    EXPECT_EQ(actual.wallpaper, expected.wallpaper);
    EXPECT_EQ(actual.ringer, expected.ringer);
    EXPECT_EQ(actual.smsMessage, expected.smsMessage);
    EXPECT_EQ(actual.recommend, expected.recommend);
    EXPECT_EQ(actual.fullSong, expected.fullSong);
}

struct FormatCase {
    const char* name;
    TagRecord record;
    std::string file;
};

// Records and the exact files they make; each file also reads back into its record.
std::vector<FormatCase> formatCases()
{
    // The smallest file has 3 x 2 + 5 = 11 bytes. In the second case "Ab" takes six, the empty
    // artist two, "C" four and the five empty byte texts one each, 17 in all. U+1D11E becomes the
    // units d834 dd1e, each written low byte first.
    return {
        { "every text empty: eleven terminators", record(u"", u"", u""), std::string(11, '\0') },
        { "wide texts are 16-bit little-endian units, each ending in a 16-bit zero", record(u"Ab", u"", u"C"),
          bytes({ 'A', 0, 'b', 0, 0, 0, /* artist */ 0, 0, /* title */ 'C', 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "byte texts follow at odd offsets when an earlier one has an even length",
          record(u"", u"", u"", { "wx", "r", "", "", "f" }),
          bytes({ 0, 0, 0, 0, 0, 0, /* wallpaper at 6 */ 'w', 'x', 0, /* ringer at 9 */ 'r', 0,
                  /* sms at 11 */ 0, /* recommend at 12 */ 0, /* full song at 13 */ 'f', 0 }) },
        { "characters beyond ASCII, a surrogate pair among them, keep their units",
          record(u"\u00e9", u"\u2603", u"\U0001D11E"),
          bytes({ 0xe9, 0x00, 0, 0, 0x03, 0x26, 0, 0, 0x34, 0xd8, 0x1e, 0xdd, 0, 0, 0, 0, 0, 0, 0 }) },
        { "byte texts are stored as received, whatever their bytes",
          record(u"", u"", u"", { "\xff\x80", "", "hi\x01", "", "" }),
          bytes({ 0, 0, 0, 0, 0, 0, 0xff, 0x80, 0, 0, 'h', 'i', 1, 0, 0, 0 }) },
    };
}

TEST(TagFileTest, RecordsMakeExactlyTheseFilesAndReadBack)
{
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        // Comparing bytes as well as reading back matters: a mistake made alike in encode and
        // decode would survive a round trip.
        EXPECT_EQ(TagFile::encode(c.record), c.file);
        TagRecord read;
        ASSERT_TRUE(TagFile::decode(view(c.file), read));
        expectSameTexts(read, c.record);
    }
}

TEST(TagFileTest, TheLengthFollowsFromTheTexts)
{
    TagRecord r = record(u"Album", u"Artist", u"Title", { "w", "ri", "sms", "reco", "full!" });
    // 2 x (5 + 6 + 5 + 3) + (1 + 2 + 3 + 4 + 5 + 5)
    EXPECT_EQ(TagFile::encode(r).size(), 2u * 19 + 20);
}

TEST(TagFileTest, AZeroInsideATextEndsIt)
{
    // The explicit lengths keep the inner zeros in the strings.
    TagRecord r = record(std::u16string(u"ab\0cd", 5), u"", u"", { std::string("x\0y", 3), "", "", "", "" });
    TagRecord read;
    ASSERT_TRUE(TagFile::decode(view(TagFile::encode(r)), read));
    EXPECT_EQ(read.album, u"ab");
    // Also shows that "cd" was not written: it would be read as the artist, shift every later text
    // and leave the wallpaper empty.
    EXPECT_EQ(read.wallpaper, "x");
}

TEST(TagFileTest, BytesAfterTheEighthTextAreIgnored)
{
    std::string file = std::string(11, '\0') + "trailing";
    // The old album must give way to the empty one from the file, so decoding replaces texts even
    // when the new ones are empty.
    TagRecord read = record(u"old", u"", u"");
    ASSERT_TRUE(TagFile::decode(view(file), read));
    EXPECT_EQ(read.album, u"");
}

TEST(TagFileTest, AFileWithoutEveryTerminatorIsRefusedAndChangesNothing)
{
    // Wide terminators need both bytes: after 'A', 0 a single 0 is half a unit and ends nothing.
    // Ten zeros end seven texts and leave none for the eighth.
    const std::pair<const char*, std::string> cases[] = {
        { "empty", "" },
        { "one byte", bytes({ 0 }) },
        { "the last terminator missing", std::string(10, '\0') },
        { "album never ends", bytes({ 'A', 0, 'B', 0 }) },
        { "album ends in half a unit", bytes({ 'A', 0, 0 }) },
        { "a wide terminator split across the end", bytes({ 0, 0, 0, 0, 'A', 0, 0 }) },
        { "the full song runs to the end", bytes({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'f', 'u', 'l', 'l' }) },
        { "the ringer runs to the end", bytes({ 0, 0, 0, 0, 0, 0, 'w', 0, 'r' }) },
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        // Filled beforehand in the first text of each kind. In the last case album and wallpaper
        // are read before the ringer fails, so a decoder that stored texts as it went would have
        // overwritten both.
        TagRecord read = record(u"kept", u"", u"", { "kept", "", "", "", "" });
        // A copy on the heap of exactly the file's size, so that a read past
        // its end is caught by the address checker where one runs.
        std::vector<uint8_t> exact(file.begin(), file.end());
        EXPECT_FALSE(TagFile::decode(exact, read));
        EXPECT_EQ(read.album, u"kept");
        EXPECT_EQ(read.wallpaper, "kept");
    }
}

} // namespace
