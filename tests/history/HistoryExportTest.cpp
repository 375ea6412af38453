// The saved songs written out as CSV: every field as RFC 4180 wants it, in
// UTF-8, newest first, a damaged tag file named and left out, and the
// folder left as it was.
#include "history/HistoryExport.h"
#include "history/TagFile.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

namespace fs = std::filesystem;

// Read back what a stream received.
std::string contents(FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    while (size_t got = std::fread(chunk, 1, sizeof chunk, file))
        text.append(chunk, got);
    return text;
}

std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

TEST(HistoryExportTest, WritesEveryTagAsRfc4180CsvNewestFirstAndSkipsADamagedOne)
{
    // Central European time, so that the offset changes between summer and winter.
    const char* zone = std::getenv("TZ");
    std::string savedZone = zone ? zone : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();

    TemporaryFolder root;
    fs::path folder = root.path() / "Application Data" / "Melodex";
    fs::create_directories(folder);
    TagRecord summer;
    summer.tagNumber = 3;
    summer.artist = u"Bj\u00f6rk, Gu\u00f0mundsd\u00f3ttir"; // a comma and non-ASCII
    summer.trackTitle = u"Say \"hi\"";                       // quotes
    summer.album = u"Line one\nLine two";                    // a line break
    summer.ringer = "http://music.example.com/r?title=a,b";  // a comma in a link
    summer.fullSong = "http://music.example.com/buy";        //
    summer.recommend = "caf\xff";                            // not UTF-8
    summer.smsMessage = "I just identified it";              // not a link: not written
    TagRecord winter;
    winter.tagNumber = 5;
    winter.artist = u"\u6771\u4eac";
    winter.trackTitle = u"Plain";
    TagRecord sameTime = winter;
    sameTime.tagNumber = 12;
    writeFile(folder / "3.dat", TagFile::encode(summer));
    writeFile(folder / "5.dat", TagFile::encode(winter));
    writeFile(folder / "12.dat", TagFile::encode(sameTime));
    writeFile(folder / "4.dat", std::string("A\0B", 3)); // a wide text without its terminator
    writeFile(folder / "nexttag.num", std::string("\x0d\0\0\0", 4));
    writeFile(folder / "notes.dat", TagFile::encode(winter)); // not a tag's name
    writeFile(folder / "07.dat", TagFile::encode(winter));
    const auto before = snapshot(folder);

    // 2026-07-01 10:00 UTC and 2026-12-25 12:00 UTC.
    std::map<std::string, platform::FileTime> saved = { { "3.dat", platform::fileTimeFromUnix(1782900000) },
                                                        { "5.dat", platform::fileTimeFromUnix(1798200000) },
                                                        { "12.dat", platform::fileTimeFromUnix(1798200000) } };
    TagStore store(folder, [&](const fs::path& path) {
        return std::optional<platform::FileTime>(saved[path.filename().string()]);
    });
    FILE* out = std::tmpfile();
    FILE* errors = std::tmpfile();
    ASSERT_TRUE(out && errors);
    EXPECT_EQ(HistoryExport::writeCsv(store, out, errors), 3);

    EXPECT_EQ(contents(out),
              "tag,saved,artist,title,album,ringer,full song,wallpaper,recommend\r\n"
              "12,2026-12-25T13:00:00+01:00,\xe6\x9d\xb1\xe4\xba\xac,Plain,,,,,\r\n"
              "5,2026-12-25T13:00:00+01:00,\xe6\x9d\xb1\xe4\xba\xac,Plain,,,,,\r\n"
              "3,2026-07-01T12:00:00+02:00,\"Bj\xc3\xb6rk, Gu\xc3\xb0mundsd\xc3\xb3ttir\",\"Say \"\"hi\"\"\","
              "\"Line one\nLine two\",\"http://music.example.com/r?title=a,b\",http://music.example.com/buy,,"
              "caf\xef\xbf\xbd\r\n");
    EXPECT_EQ(contents(errors), "melodex: 4.dat is damaged and left out\n");
    EXPECT_EQ(snapshot(folder), before) << "exporting changes nothing";
    std::fclose(out);
    std::fclose(errors);

    if (zone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A file system that keeps no creation time gives none: the field is left
// empty rather than showing the clock's first day. A carriage return alone
// is a line break to many readers, so a field holding one is quoted too.
TEST(HistoryExportTest, AnUnknownTimeIsEmptyAndALoneCarriageReturnIsQuoted)
{
    TemporaryFolder root;
    fs::path folder = root.path() / "Application Data" / "Melodex";
    fs::create_directories(folder);
    TagRecord record;
    record.tagNumber = 2;
    record.artist = u"Left\rRight";
    record.trackTitle = u"Title";
    writeFile(folder / "2.dat", TagFile::encode(record));
    TagStore store(folder, [](const fs::path&) { return std::optional<platform::FileTime>(); });
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    EXPECT_EQ(HistoryExport::writeCsv(store, out, stderr), 1);
    EXPECT_EQ(contents(out),
              "tag,saved,artist,title,album,ringer,full song,wallpaper,recommend\r\n"
              "2,,\"Left\rRight\",Title,,,,,\r\n");
    std::fclose(out);
}

TEST(HistoryExportTest, ANewDeviceGivesTheHeaderAlone)
{
    TemporaryFolder root;
    TagStore store(root.path() / "Application Data" / "Melodex");
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    EXPECT_EQ(HistoryExport::writeCsv(store, out, stderr), 0);
    EXPECT_EQ(contents(out), "tag,saved,artist,title,album,ringer,full song,wallpaper,recommend\r\n");
    std::fclose(out);
}

} // namespace
