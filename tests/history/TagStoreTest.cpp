/*
 * Checks how tags are numbered, saved, listed, pruned and deleted in a folder of <number>.dat and
 * <number>.jpg files beside a counter file. Each test gets a fresh temporary folder, a store with
 * a fixed file date and a log of its own. A save takes two steps: nextTagNumber hands out a number
 * and advances the counter, then saveTag writes the files under it and keeps the folder at ten
 * tags. Most tests prepare files by hand and compare the folder afterwards; others put obstacles
 * or size limits in the way and check the result and what is left.
 */
#include "history/TagStore.h"
#include "history/TagFile.h"
#include "shell/AppState.h"
#include "support/FileSizeLimit.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

using testing_support::FileSizeLimit;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

namespace fs = std::filesystem;

// The four bytes the counter file holds, lowest first: 0x0102 gives 02 01 00 00.
std::string counter(uint32_t value)
{
    return { char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24) };
}

// A saved time that the tests can recognise: 2026-12-25 12:00 UTC.
constexpr platform::FileTime CHRISTMAS_NOON = platform::fileTimeFromUnix(1798200000);

class TagStoreTest : public ::testing::Test {
protected:
    // The members are built in the order they are declared, root, folder, store, and each needs
    // the one before it.
    TagStoreTest()
        : folder(root.path() / "Application Data" / "Melodex")
        , store(folder, [](const fs::path&) { return std::optional<platform::FileTime>(CHRISTMAS_NOON); })
    {
        fs::create_directories(folder);
        // The application's state is global, so a test must not inherit what another left in it.
        appState = AppState {};
        // Kept in the root and not in the tag folder, so the log does not turn up in files().
        appState.logFile.reset(std::fopen((root.path() / "log.txt").c_str(), "w"));
    }
    // Runs before the temporary folder is removed, so the log file is closed by then.
    ~TagStoreTest() override { appState = AppState {}; }

    std::string log() const
    {
        // What is still in the stream's buffer would otherwise be missing from the file.
        std::fflush(appState.logFile.get());
        return readFile(root.path() / "log.txt");
    }

    // Takes a number and saves a tag under it, as an identification does.
    int32_t saveNew(const std::string& art = "")
    {
        // The artist has eight characters whatever the number, so each of these files is 2 x (8 +
        // 3) + 5 = 27 bytes long.
        TagRecord record;
        record.tagNumber = store.nextTagNumber();
        record.artist = u"artist " + std::u16string(1, char16_t(u'0' + record.tagNumber % 10));
        if (!art.empty()) {
            // The record only points into the caller's string, which must live until saveTag
            // returns. Without a picture these fields stay at their defaults.
            record.albumArtData = reinterpret_cast<const uint8_t*>(art.data());
            record.albumArtLength = uint32_t(art.size());
        }
        EXPECT_EQ(store.saveTag(record), TAG_OK);
        return record.tagNumber;
    }

    // Names of folders are included, which lets tests see that an obstacle is still there. A set
    // makes the comparison independent of directory order.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::set<std::string> datFiles() const
    {
        std::set<std::string> names;
        for (const std::string& name : files())
            if (name.ends_with(".dat"))
                names.insert(name);
        return names;
    }

    // Declared first and so destroyed last, after the store that works inside it.
    TemporaryFolder root;
    fs::path folder;
    TagStore store;
};

TEST_F(TagStoreTest, TheFirstTagIsZeroAndTheCounterThenHoldsOne)
{
    EXPECT_EQ(store.nextTagNumber(), 0);
    // The file holds the number to hand out next, and is written when a number is taken, not when
    // a tag is saved.
    EXPECT_EQ(readFile(folder / "nexttag.num"), counter(1));
    EXPECT_EQ(store.nextTagNumber(), 1);
    EXPECT_EQ(readFile(folder / "nexttag.num"), counter(2));
}

TEST_F(TagStoreTest, AStoredCounterIsReadLittleEndian)
{
    // Read the other way round, these bytes would be 0x02010000.
    writeFile(folder / "nexttag.num", counter(0x0102));
    EXPECT_EQ(store.nextTagNumber(), 0x0102);
    EXPECT_EQ(readFile(folder / "nexttag.num"), counter(0x0103));
}

TEST_F(TagStoreTest, NumbersOfRepliesThatAreNotSavedStayUsed)
{
    EXPECT_EQ(saveNew(), 0);
    store.nextTagNumber(); // a reply that identified nothing
    // Number 1 went to the reply without a tag and is not given again, which leaves a gap in the
    // file names.
    EXPECT_EQ(saveNew(), 2);
    EXPECT_EQ(datFiles(), (std::set<std::string> { "0.dat", "2.dat" }));
}

TEST_F(TagStoreTest, ANumberIsAlwaysAboveEveryTagOnDisk)
{
    struct Case {
        const char* name;
        std::optional<std::string> counterFile;
        std::vector<std::string> datFiles;
        int32_t expected;
    };
    // The result is the larger of the counter and the highest tag plus one: counter 2 with tag 7
    // gives 8, counter 12 with tag 7 gives 12. A counter beyond the largest tag number is
    // disregarded, so 0xffffffff with tag 4 gives 5. Names that are not a tag's own raise nothing.
    const Case cases[] = {
        { "no counter, no tags", std::nullopt, {}, 0 },
        { "counter lost", std::nullopt, { "3.dat", "7.dat" }, 8 },
        { "counter short", std::string("\x05\x00", 2), { "7.dat" }, 8 },
        { "counter stale", counter(2), { "7.dat" }, 8 },
        { "counter ahead of the tags", counter(12), { "7.dat" }, 12 },
        { "counter damaged beyond any tag number", counter(0xffffffff), { "4.dat" }, 5 },
        { "names without a number do not count", std::nullopt, { "notes.dat", "-3.dat", "9.jpg" }, 0 },
        { "names that are no tag's do not count", counter(2), { "07.dat", "12abc.dat", "4294967295.dat" }, 2 },
        { "the counter at the last number", counter(0x7fffffff), { "5.dat" }, 0x7fffffff },
        // No number is left above it: the tag becomes 0 and the new one 1.
        { "a tag with the last number", std::nullopt, { "2147483647.dat" }, 1 },
        { "the counter past the last number", counter(0x80000000), { "2147483647.dat" }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store object stays the same while the folder is replaced, so the expected numbers
        // also show that none is remembered between calls.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.counterFile)
            writeFile(folder / "nexttag.num", *c.counterFile);
        // Eleven zero bytes make a complete tag with empty texts, so a name is ignored for being a
        // wrong name and not for its contents.
        for (const std::string& name : c.datFiles)
            writeFile(folder / name, std::string(11, '\0'));
        EXPECT_EQ(store.nextTagNumber(), c.expected);
        // The sum is unsigned because 0x7fffffff + 1 does not fit a signed 32-bit number; the
        // counter may hold that value although no tag can.
        EXPECT_EQ(readFile(folder / "nexttag.num"), counter(uint32_t(c.expected) + 1));
    }
}

TEST_F(TagStoreTest, AnUnwritableCounterNeverHandsOutASavedNumberAgain)
{
    // A folder in the counter's place: it can be neither read nor replaced.
    fs::create_directories(folder / "nexttag.num");
    // With no counter to go by, each number comes from the tags on disk: none gives 0, then 0.dat
    // gives 1 and 1.dat gives 2.
    EXPECT_EQ(saveNew(), 0);
    EXPECT_EQ(saveNew(), 1);
    EXPECT_EQ(saveNew(), 2);
    EXPECT_EQ(datFiles().size(), 3u);
    EXPECT_NE(log().find("TagStore::nextTagNumber: cannot write nexttag.num\r\n"), std::string::npos);
}

TEST_F(TagStoreTest, TheEleventhSavePrunesTheLowestTagAndItsPicture)
{
    // Alternating pictures let the two prunings below meet both cases: tag 0 has none, tag 1 has
    // one.
    for (int32_t i = 0; i < 10; ++i)
        saveNew(i % 2 == 0 ? "" : "JPEG" + std::to_string(i)); // even tags have no picture
    ASSERT_EQ(store.countTags(), 10);
    saveNew("JPEG10");
    EXPECT_EQ(store.countTags(), 10);
    EXPECT_FALSE(fs::exists(folder / "0.dat")) << "a missing .jpg does not stop the pruning";
    // The twelfth save removes tag 1 along with its picture; the odd tags after it keep theirs.
    saveNew();
    EXPECT_FALSE(fs::exists(folder / "1.dat"));
    EXPECT_FALSE(fs::exists(folder / "1.jpg"));
    EXPECT_TRUE(fs::exists(folder / "3.jpg"));
    EXPECT_EQ(readFile(folder / "11.dat").size(), 2u * (8 + 3) + 5);
    EXPECT_EQ(store.countTags(), 10);
}

TEST_F(TagStoreTest, LosingTheCounterKeepsTheTenSavedTags)
{
    // Tags 5 to 14, each with a picture.
    writeFile(folder / "nexttag.num", counter(5));
    // Tag n carries the picture numbered n - 5.
    for (int32_t i = 0; i < 10; ++i)
        saveNew("JPEG" + std::to_string(i));
    // The content is kept along with the names, so that a tag overwritten in place would be
    // noticed.
    std::map<std::string, std::string> saved;
    for (const std::string& name : files())
        saved[name] = readFile(folder / name);
    fs::remove(folder / "nexttag.num");
    // The counter is rewritten when a number is taken, so it cannot take part in the comparison.
    saved.erase("nexttag.num");

    // A reply that is not saved takes a number and touches no tag.
    EXPECT_EQ(store.nextTagNumber(), 15);
    for (const auto& [name, bytes] : saved)
        EXPECT_EQ(readFile(folder / name), bytes) << name;

    // Nor does one that is saved: it comes after the ten, and the oldest goes
    // as with any eleventh tag, instead of the new one overwriting tag 0 or
    // being pruned at once.
    fs::remove(folder / "nexttag.num");
    // Again 15, since the number taken before left no tag behind.
    EXPECT_EQ(saveNew(), 15);
    EXPECT_EQ(readFile(folder / "15.dat").size(), 2u * (8 + 3) + 5);
    EXPECT_FALSE(fs::exists(folder / "5.dat"));
    EXPECT_FALSE(fs::exists(folder / "5.jpg"));
    for (const auto& [name, bytes] : saved)
        if (!name.starts_with("5.")) {
            EXPECT_EQ(readFile(folder / name), bytes) << name;
        }
    EXPECT_EQ(store.countTags(), 10);
}

TEST_F(TagStoreTest, WhenTheNumbersRunOutTheTagsMoveDownInTheirOrder)
{
    // Leaves exactly three numbers: 2147483645, 2147483646 and 2147483647.
    writeFile(folder / "nexttag.num", counter(0x7ffffffd));
    saveNew("JPEG A");
    saveNew();
    EXPECT_EQ(saveNew("JPEG C"), 0x7fffffff) << "the last number is still a number";
    // Kept under the old names, so that each moved tag can be matched with what it was.
    std::map<std::string, std::string> before;
    for (const std::string& name : files())
        before[name] = readFile(folder / name);

    // The next tag would wrap to a negative number, never shown and pruned
    // first; instead the three tags become 0, 1 and 2, and it comes after them.
    EXPECT_EQ(saveNew(), 3);
    // The middle tag had no picture, so there must be no 1.jpg; a picture has to move with its own
    // tag.
    EXPECT_EQ(files(), (std::set<std::string> { "0.dat", "0.jpg", "1.dat", "2.dat", "2.jpg", "3.dat", "nexttag.num" }));
    EXPECT_EQ(readFile(folder / "0.dat"), before["2147483645.dat"]);
    EXPECT_EQ(readFile(folder / "0.jpg"), "JPEG A");
    EXPECT_EQ(readFile(folder / "1.dat"), before["2147483646.dat"]);
    EXPECT_EQ(readFile(folder / "2.jpg"), "JPEG C");
    // Three tags moved to 0 to 2, the new one took 3, and 4 comes next.
    EXPECT_EQ(readFile(folder / "nexttag.num"), counter(4));
    EXPECT_NE(log().find("TagStore::renumberTags: the tag numbers ran out; 3 tags renumbered from 0\r\n"),
              std::string::npos);

    // A tag that cannot move (a folder stands in its new place): no number is
    // handed out, and a record without one is never saved.
    fs::remove_all(folder);
    // The last number is taken, so the tag would have to move to 0, where the folder stands in the
    // way.
    fs::create_directories(folder / "0.dat");
    writeFile(folder / "2147483647.dat", std::string(11, '\0'));
    TagRecord record;
    record.tagNumber = store.nextTagNumber();
    EXPECT_EQ(record.tagNumber, TagStore::NO_TAG_NUMBER);
    EXPECT_EQ(store.saveTag(record), TAG_NO_NUMBER);
    // No counter file appears either: a failed renumbering leaves the folder as it was found.
    EXPECT_EQ(files(), (std::set<std::string> { "0.dat", "2147483647.dat" }));
    EXPECT_NE(log().find("TagStore::saveTag: the tag has no number; nothing saved\r\n"), std::string::npos);
}

// Other files ending in .dat (a user's notes, a copy, a name this store never
// writes) are neither counted, pruned nor listed: ten tags stay ten.
TEST_F(TagStoreTest, OnlyTagFilesCountAndOtherFilesAreLeftAlone)
{
    const std::vector<std::string> foreign { "notes.dat", "backup3.dat", "07.dat", "07.jpg", "12abc.dat", "-3.dat" };
    // The contents are a complete tag, so nothing but the name sets these files apart.
    for (const std::string& name : foreign)
        writeFile(folder / name, std::string(11, '\0'));
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(saveNew(), i) << "07.dat holds no tag seven";
    EXPECT_EQ(store.countTags(), 10);
    EXPECT_TRUE(fs::exists(folder / "0.dat")) << "no real tag went for the foreign files";

    saveNew(); // the eleventh: the lowest real tag goes
    EXPECT_FALSE(fs::exists(folder / "0.dat"));
    EXPECT_EQ(store.countTags(), 10);
    for (const std::string& name : foreign)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    // The same rule must hold for listing: the ten numbers left after tag 0 went, and none from
    // the foreign files.
    std::vector<std::shared_ptr<TagRecord>> list;
    store.listTags(list);
    std::set<int32_t> numbers;
    for (const auto& record : list)
        numbers.insert(record->tagNumber);
    EXPECT_EQ(numbers, (std::set<int32_t> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));

    // With no tag file left, pruning finds nothing and touches nothing.
    for (int32_t i = 1; i <= 10; ++i)
        fs::remove(folder / (std::to_string(i) + ".dat"));
    EXPECT_FALSE(store.pruneOldestTag());
    for (const std::string& name : foreign)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(TagStoreTest, ATagFileIsNamedByItsNumberAlone)
{
    // A name counts only in the form the store itself writes: plain decimal digits with no sign,
    // blank or leading zero, at most 2147483647, then ".dat" in lower case. "07.dat" is refused
    // because tag 7 would be looked for in "7.dat".
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        { "12.dat", 12 },
        { "0.dat", 0 },
        { "2147483647.dat", 2147483647 },
        { "2147483648.dat", std::nullopt },
        { "99999999999.dat", std::nullopt },
        { "07.dat", std::nullopt },
        { "00.dat", std::nullopt },
        { "notes.dat", std::nullopt },
        { "backup3.dat", std::nullopt },
        { "12abc.dat", std::nullopt },
        { "-3.dat", std::nullopt },
        { "+3.dat", std::nullopt },
        { " 7.dat", std::nullopt },
        { ".dat", std::nullopt },
        { "7.DAT", std::nullopt },
        { "7.jpg", std::nullopt },
        { "7.dat.tmp-abcdef", std::nullopt },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TagStore::tagFileNumber(name), expected) << name;
}

TEST_F(TagStoreTest, LeftoversOfSavesCutShortAreRemoved)
{
    // A leftover's name is that of a file the store writes, then ".tmp-" and exactly six letters
    // or digits.
    const std::vector<std::string> leftovers { "7.dat.tmp-Ab12Cd", "7.jpg.tmp-000000", "nexttag.num.tmp-zZ9zZ9" };
    // Each of these misses by one detail: a stem that is no store file, three or seven characters
    // at the end, a dot among the six, or nothing before the suffix. 7.dat is a real tag.
    const std::vector<std::string> kept {
        "7.dat", "notes.tmp-1", "7.dat.tmp-abc", "7.dat.tmp-abcdefg", "7.dat.tmp-ab.cde", ".tmp-abcdef"
    };
    for (const std::string& name : leftovers)
        writeFile(folder / name, "half");
    for (const std::string& name : kept)
        writeFile(folder / name, std::string(11, '\0'));
    fs::create_directories(folder / "8.dat.tmp-abcdef"); // not a file any save makes
    store.removeLeftovers();
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("8.dat.tmp-abcdef");
    EXPECT_EQ(files(), expected);
    EXPECT_NE(log().find("TagStore::removeLeftovers: removed 7.jpg.tmp-000000, left by a save that was cut short\r\n"),
              std::string::npos);
}

TEST_F(TagStoreTest, SavedFilesAreByteForByteAndLogged)
{
    TagRecord record;
    record.tagNumber = 7;
    record.album = u"Al";
    record.artist = u"\u00c5";
    record.trackTitle = u"";
    record.wallpaper = "w";
    record.ringer = "";
    // A byte that is not valid UTF-8; it must reach the file unchanged.
    record.smsMessage = "s\xe9";
    record.recommend = "";
    record.fullSong = "f";
    record.albumArt = "http://art.example/7.jpg"; // not stored
    // The length is given because the third byte is zero; a picture handled as text would be cut
    // there.
    const std::string picture("\xff\xd8\x00\x01picture\xff\xd9", 13);
    record.albumArtData = reinterpret_cast<const uint8_t*>(picture.data());
    record.albumArtLength = uint32_t(picture.size());

    EXPECT_EQ(store.saveTag(record), TAG_OK);
    // The parts take 6 + 4 + 2 + 2 + 1 + 3 + 1 + 2 = 21 bytes. The length has to be passed because
    // the literal is full of zeros.
    const std::string expected("A\0l\0\0\0" // album
                               "\xc5\0\0\0" // artist
                               "\0\0"       // title
                               "w\0"        // wallpaper
                               "\0"         // ringer
                               "s\xe9\0"    // SMS message, from offset 15
                               "\0"         // recommend
                               "f\0",       // full song
                               21);
    EXPECT_EQ(readFile(folder / "7.dat"), expected);
    EXPECT_EQ(readFile(folder / "7.jpg"), picture);
    // The counter is missing too: saving under a given number does not touch it.
    EXPECT_EQ(files(), (std::set<std::string> { "7.dat", "7.jpg" })) << "no temporary file is left";
    EXPECT_NE(log().find("writing album art data file (13 byes)\r\n13 bytes actually written to file\r\n"),
              std::string::npos);
}

TEST_F(TagStoreTest, AFileWrittenElsewhereLoadsAsATag)
{
    // Another writer's 12.dat: album "Hi", artist "", title "\u20ac", then
    // wallpaper "" and the other four texts one byte each, the first at an odd offset.
    const std::string file("H\0i\0\0\0"
                           "\0\0"
                           "\xac\x20\0\0"
                           "\0"
                           "r\0"
                           "m\0"
                           "c\0"
                           "u\0",
                           21);
    writeFile(folder / "12.dat", file);
    TagRecord record;
    // A record may be used again, so loading has to clear the fields the file does not hold as
    // well as fill the others.
    record.albumArt = "left from before";
    ASSERT_TRUE(store.loadTag(record, "12.dat"));
    EXPECT_EQ(record.tagNumber, 12);
    EXPECT_EQ(record.album, u"Hi");
    EXPECT_EQ(record.artist, u"");
    EXPECT_EQ(record.trackTitle, u"\u20ac");
    EXPECT_EQ(record.wallpaper, "");
    EXPECT_EQ(record.ringer, "r");
    EXPECT_EQ(record.smsMessage, "m");
    EXPECT_EQ(record.recommend, "c");
    EXPECT_EQ(record.fullSong, "u");
    EXPECT_EQ(record.albumArt, "");
    EXPECT_EQ(record.albumArtData, nullptr);
    EXPECT_EQ(record.albumArtLength, 0u);
    // The date is not in the file; it comes from the reader the fixture gave the store.
    EXPECT_EQ(record.savedTime, CHRISTMAS_NOON);
    // Written back, it is the same file.
    record.tagNumber = 13;
    store.saveTag(record);
    EXPECT_EQ(readFile(folder / "13.dat"), file);
}

TEST_F(TagStoreTest, AFileThatCannotBeWrittenIsReported)
{
    // Folders in the files' places: neither can be replaced.
    fs::create_directories(folder / "6.dat");
    fs::create_directories(folder / "6.jpg");
    TagRecord record;
    record.tagNumber = 6;
    const std::string picture(100, 'p');
    record.albumArtData = reinterpret_cast<const uint8_t*>(picture.data());
    record.albumArtLength = uint32_t(picture.size());
    // The picture is still tried after the data file failed, as the log shows, but the result
    // names the data file.
    EXPECT_EQ(store.saveTag(record), TAG_DATA_NOT_WRITTEN);
    EXPECT_NE(log().find("TagStore::saveTag: cannot write 6.dat\r\n"
                         "writing album art data file (100 byes)\r\n"
                         "0 bytes actually written to file\r\n"),
              std::string::npos);
    EXPECT_EQ(files(), (std::set<std::string> { "6.dat", "6.jpg" })) << "no temporary file is left";
}

// A save that cannot be kept says why, in terms the results screen can tell
// the user. (Disk full: AFullDiskLeavesNoHalfWrittenFile.)
TEST_F(TagStoreTest, ASaveThatIsNotKeptSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        TagStoreResult result;
    } cases[] = {
        { "the folder has gone: it is made again", [&] { fs::remove_all(folder); }, TAG_OK },
        { "a file stands where the folder should be",
          [&] {
              fs::remove_all(folder);
              writeFile(folder, "not a folder");
          },
          TAG_NO_FOLDER },
        // The kernel's own folder refuses new files even to root.
        { "a folder no one may write in",
          [&] {
              fs::remove_all(folder);
              fs::create_directory_symlink("/sys/kernel", folder);
          },
          TAG_FOLDER_NOT_WRITABLE },
    };
    for (const Case& c : cases) {
        // Each case makes its own folder state, starting from the fixture's empty folder or from
        // the removal at the end of the round before.
        c.prepare();
        TagRecord record;
        record.tagNumber = 4;
        EXPECT_EQ(store.saveTag(record), c.result) << c.what;
        // For the symbolic link this removes the link and leaves what it points to alone.
        fs::remove_all(folder);
    }
}

TEST_F(TagStoreTest, TheListKeepsWhatLoadsAndLeavesOutTheRest)
{
    // Built to exceed 4096 bytes: 2 x (3000 + 3) + 2000 + 5 = 8011, so a reader with a fixed
    // 4096-byte buffer would cut it short.
    std::string longTexts = TagFile::encode([] {
        TagRecord r;
        r.artist = std::u16string(3000, u'a'); // 6000 bytes on its own
        r.fullSong = std::string(2000, 'f');
        return r;
    }());
    ASSERT_GT(longTexts.size(), 4096u);
    writeFile(folder / "1.dat", std::string(11, '\0'));
    writeFile(folder / "2.dat", longTexts);
    writeFile(folder / "3.dat", std::string(10, '\0'));                               // truncated
    writeFile(folder / "4.dat", std::string("A\0B\0", 4));                            // unterminated
    // One byte over the limit, and otherwise a readable tag, so the size alone keeps it out.
    writeFile(folder / "5.dat", std::string(TagStore::MAX_TAG_FILE_BYTES + 1, '\0')); // oversized
    fs::create_directories(folder / "6.dat");                                         // no file at all
    writeFile(folder / "7.dat.tmp-abcdef", std::string(11, '\0'));                    // a crash's leftover

    // The list already holds a record; the set expected below has no place for it, so listTags
    // must replace the contents, not add to them.
    std::vector<std::shared_ptr<TagRecord>> list { std::make_shared<TagRecord>() };
    store.listTags(list);
    std::set<int32_t> numbers;
    for (const auto& record : list)
        numbers.insert(record->tagNumber);
    EXPECT_EQ(numbers, (std::set<int32_t> { 1, 2 }));
    for (const auto& record : list)
        if (record->tagNumber == 2) {
            EXPECT_EQ(record->artist.size(), 3000u);
            EXPECT_EQ(record->fullSong.size(), 2000u);
        }
    // Counting goes by names and opens nothing: 1 to 5 are tag files, damaged or not, while 6.dat
    // is a folder and the leftover has another name. The count can therefore exceed what the list
    // shows.
    EXPECT_EQ(store.countTags(), 5);
}

TEST_F(TagStoreTest, TheListVisitsAtMostTenFiles)
{
    for (int32_t i = 0; i < 12; ++i)
        writeFile(folder / (std::to_string(i) + ".dat"), std::string(11, '\0'));
    std::vector<std::shared_ptr<TagRecord>> list;
    store.listTags(list);
    // Just the number is checked: with twelve files, which ten are visited is left open.
    EXPECT_EQ(list.size(), 10u);
}

TEST_F(TagStoreTest, DeletingRemovesBothFilesAndIgnoresAMissingPicture)
{
    saveNew("JPEG");
    saveNew();
    // Deleting needs nothing from a record but its number.
    TagRecord first, second;
    first.tagNumber = 0;
    second.tagNumber = 1;
    store.deleteTag(first);
    store.deleteTag(second);
    // By now both files are gone, and deleting again must still do no harm.
    store.deleteTag(second);
    // The counter survives, so the numbers of deleted tags are not handed out again.
    EXPECT_EQ(files(), (std::set<std::string> { "nexttag.num" }));
}

TEST_F(TagStoreTest, NumbersAreReadFromTheStartOfAName)
{
    // More lenient than tagFileNumber: leading blanks, a sign, leading zeros and text after the
    // digits are accepted here. No digits, or a value out of range, gives -1. The lowest number is
    // written as a subtraction because 2147483648 does not fit a 32-bit int.
    const std::pair<const char*, int32_t> cases[] = {
        { "12.dat", 12 },
        { "notes.dat", -1 },
        { " 7.dat", 7 },
        { "+3.dat", 3 },
        { "-5.dat", -5 },
        { "007.dat", 7 },
        { "12abc.dat", 12 },
        { "", -1 },
        { "-.dat", -1 },
        { "2147483647.dat", 2147483647 },
        { "-2147483648.dat", -2147483647 - 1 },
        { "99999999999.dat", -1 },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TagStore::tagNumberFromFileName(name), expected) << name;
}

TEST_F(TagStoreTest, PathsAreNamedAfterTheNumber)
{
    TagRecord record;
    record.tagNumber = 7;
    EXPECT_EQ(store.tagDataPath(record), folder / "7.dat");
    EXPECT_EQ(store.albumArtPath(record), folder / "7.jpg");
    // The store made for a device arrives at the same folder under the device's root that the
    // fixture put together by hand.
    EXPECT_EQ(TagStore::onDevice(*testing_support::TestDevice(root.path()).device).folder(), folder);
}

// Stands outside the fixture because the fixed date there would hide what is tested: this store
// asks the file system.
TEST(TagStoreTimeTest, ASavedTagIsDatedWhenItsFileWasMade)
{
    TemporaryFolder root;
    TagStore store(root.path());
    TagRecord record;
    record.tagNumber = 3;
    auto before = std::chrono::system_clock::now();
    ASSERT_EQ(store.saveTag(record), TAG_OK);
    TagRecord loaded;
    ASSERT_TRUE(store.loadTag(loaded, "3.dat"));
    int64_t seconds = platform::unixSecondsFromFileTime(loaded.savedTime);
    int64_t expected = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // Allows for both times being cut to whole seconds and for the file system's clock differing
    // slightly from the system clock.
    EXPECT_LE(std::abs(seconds - expected), 2);
}

TEST_F(TagStoreTest, AFullDiskLeavesNoHalfWrittenFile)
{
    writeFile(folder / "nexttag.num", counter(5));
    writeFile(folder / "5.dat", std::string(11, '\0'));
    {
        // Two bytes are too few for the four of the counter. The number is still 6, one above
        // 5.dat, although the counter says 5.
        FileSizeLimit limit(2);
        // The counter cannot be replaced: the old one stays whole.
        EXPECT_EQ(store.nextTagNumber(), 6);
    }
    EXPECT_EQ(readFile(folder / "nexttag.num"), counter(5));

    TagRecord record;
    record.tagNumber = 6;
    // Twenty characters make a data file of 2 x (20 + 3) + 5 = 51 bytes, a size that lies between
    // the two limits below.
    record.artist = u"a long enough artist";
    const std::string picture(100, 'p');
    record.albumArtData = reinterpret_cast<const uint8_t*>(picture.data());
    record.albumArtLength = uint32_t(picture.size());
    {
        FileSizeLimit limit(8);
        // Even the data file does not fit in eight bytes, so neither it nor a picture may remain.
        EXPECT_EQ(store.saveTag(record), TAG_DISK_FULL);
    }
    EXPECT_EQ(files(), (std::set<std::string> { "nexttag.num", "5.dat" }));

    {
        // Now the 51 bytes fit and the picture's 100 do not: the tag is kept without its picture,
        // and the result says so.
        FileSizeLimit limit(60);
        EXPECT_EQ(store.saveTag(record), TAG_ALBUM_ART_NOT_WRITTEN);
    }
    EXPECT_EQ(files(), (std::set<std::string> { "nexttag.num", "5.dat", "6.dat" }));
}

} // namespace
