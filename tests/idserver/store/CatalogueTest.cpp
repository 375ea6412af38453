// Indexing a folder of music into the catalogue, again, after a change, and
// managing it; then finding a song through the stored fingerprints.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "SearchCases.h"
#include "TestSupport.h"
#include "base/Log.h"
#include "cover/CoverImage.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/RecordingPrint.h"
#include "fingerprint/StoredPrints.h"
#include "index/HashIndex.h"
#include "ingest/Indexer.h"
#include "match/Identifier.h"
#include "store/SegmentManifest.h"
#include "store/SegmentStore.h"
#include "store/SqliteCatalogue.h"

namespace idserver {
namespace {

std::vector<std::string> logLines;
void captureLog(const std::string& line)
{
    logLines.push_back(line);
}

void writeSong(const std::string& path, int format, uint32_t seed, const char* title, const char* artist)
{
    std::vector<float> samples = DemoSynthesiser::song(seed, 20).samples;
    SF_INFO info {};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (title)
        sf_set_string(file, SF_STR_TITLE, title);
    if (artist)
        sf_set_string(file, SF_STR_ARTIST, artist);
    sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testing_support::temporaryFolder("catalogue");
        music = folder + "/music";
        std::filesystem::create_directories(music + "/a");
        std::filesystem::create_directories(music + "/b");
        writeSong(music + "/a/first.flac", SF_FORMAT_FLAC, 1, "First Light", "Test Band");
        std::vector<uint8_t> cover = DemoSynthesiser::cover(5);
        std::ofstream(music + "/a/cover.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(cover.data()), long(cover.size()));
        writeSong(music + "/b/second.wav", SF_FORMAT_WAV, 2, nullptr, nullptr);
        std::ofstream(music + "/b/broken.ogg") << "this is not an Ogg stream";
        std::ofstream(music + "/b/notes.txt") << "not music";
        ASSERT_EQ(Catalogue::open(folder + "/catalogue", false, catalogue), RESULT_OK);
        logLines.clear();
        setLogSink(captureLog);
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        std::filesystem::remove_all(folder);
    }
    IndexReport index()
    {
        IndexReport report;
        EXPECT_EQ(Indexer(*catalogue, 4).indexPath(music, report), RESULT_OK);
        return report;
    }
    // Songs ordered by file path (ids follow the order in which threads finished).
    std::vector<SongInfo> listBySource()
    {
        std::vector<SongInfo> songs;
        EXPECT_EQ(catalogue->list(songs), RESULT_OK);
        std::sort(songs.begin(), songs.end(), [](const SongInfo& a, const SongInfo& b) { return a.source < b.source; });
        return songs;
    }
    std::string folder, music;
    std::unique_ptr<Catalogue> catalogue;
};

TEST_F(CatalogueTest, IndexesAFolderSkipsUnreadableFilesAndIsIdempotent)
{
    IndexReport first = index();
    EXPECT_EQ(first.indexed, 2);
    EXPECT_EQ(first.skipped, 1);
    EXPECT_NEAR(first.audioSeconds, 40, 0.1);
    bool named = false;
    for (const std::string& line : logLines)
        named |= line.find("broken.ogg") != std::string::npos;
    EXPECT_TRUE(named) << "the unreadable file is reported by name";

    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].title, "First Light");
    EXPECT_EQ(songs[0].artist, "Test Band");
    EXPECT_TRUE(songs[0].hasCover);
    EXPECT_EQ(songs[1].title, "second");
    EXPECT_EQ(songs[1].artist, "") << "a missing tag is stored empty, not as words";
    EXPECT_EQ(songs[1].album, "");
    EXPECT_FALSE(songs[1].hasCover);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(catalogue->cover(songs[0].id, jpeg), RESULT_OK);
    EXPECT_TRUE(CoverImage::isJpeg(jpeg));
    EXPECT_EQ(catalogue->cover(songs[1].id, jpeg), RESULT_NOT_FOUND);

    IndexReport again = index();
    EXPECT_EQ(again.indexed, 0);
    EXPECT_EQ(again.unchanged, 2);
    std::vector<SongInfo> after = listBySource();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, songs[0].id);
    EXPECT_EQ(after[1].id, songs[1].id);
}

// A folder that links back to itself is walked once, the link named; a
// file renamed or deleted since the last run loses its song on the next
// index of its folder, one line each.
TEST_F(CatalogueTest, ALinkLoopIsWalkedOnceAndGoneFilesAreDroppedByTheNextIndex)
{
    std::filesystem::create_directory_symlink("..", music + "/a/back-up");
    IndexReport first = index();
    EXPECT_EQ(first.indexed, 2);
    auto linesWith = [](const std::string& text) {
        return std::count_if(logLines.begin(), logLines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(linesWith("back-up: it is"), 1);
    ASSERT_EQ(listBySource().size(), 2u);

    logLines.clear();
    std::filesystem::rename(music + "/a/first.flac", music + "/a/renamed.flac");
    std::filesystem::remove(music + "/b/second.wav");
    IndexReport second = index();
    EXPECT_EQ(second.indexed, 1) << "the renamed file, under its new name";
    EXPECT_EQ(second.dropped, 2);
    EXPECT_EQ(linesWith("first.flac: the file is gone"), 1);
    EXPECT_EQ(linesWith("second.wav: the file is gone"), 1);
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(std::filesystem::path(songs[0].source).filename(), "renamed.flac");
}

// Each file is streamed through the fingerprinter, with the landmarks and
// the frame bits of the whole file at once; and a run commits what it stored to segments as
// it goes, so that no commit holds more than a bounded number of landmarks.
TEST_F(CatalogueTest, FilesAreStreamedToTheLandmarksOfTheWholeFileAndCommittedAsTheRunGoes)
{
    IndexReport report;
    Indexer indexer(*catalogue, 2);
    indexer.setFlushLandmarks(1); // a commit after every song
    ASSERT_EQ(indexer.indexPath(music, report), RESULT_OK);
    ASSERT_EQ(report.indexed, 2);
    EXPECT_EQ(catalogue->fingerprintBytes(), 0) << "every song committed without a commit at the end";
    SegmentManifest manifest;
    ASSERT_EQ(SegmentManifest::read(folder + "/catalogue", manifest), RESULT_OK);
    EXPECT_EQ(manifest.segments.size(), 2u);

    std::vector<float> samples;
    std::string why;
    ASSERT_EQ(AudioDecoder::decodeFile(music + "/a/first.flac", samples, why), RESULT_OK);
    const std::vector<Landmark> whole = Fingerprinter(catalogueSettings()).landmarks(samples);
    std::vector<Landmark> stored;
    int64_t id = 0;
    ASSERT_EQ(catalogue->forEachFingerprint([&](const SongInfo& song, const uint8_t* bytes, size_t size) {
        if (song.title == "First Light") {
            id = song.id;
            ASSERT_TRUE(FingerprintCodec::decode(bytes, size, stored));
        }
    }),
              RESULT_OK);
    Fingerprinter fingerprinter(catalogueSettings());
    const std::vector<uint32_t> wholeBits
        = RecordingPrint::make(fingerprinter.spectrogram(samples), RecordingPrintSettings {}, false).bits;
    std::vector<uint32_t> storedBits;
    ASSERT_EQ(catalogue->recordingPrint(id, storedBits), RESULT_OK);
    ASSERT_FALSE(wholeBits.empty());
    EXPECT_EQ(storedBits, wholeBits);
    ASSERT_EQ(stored.size(), whole.size());
    auto order
        = [](const Landmark& a, const Landmark& b) { return a.hash != b.hash ? a.hash < b.hash : a.frame < b.frame; };
    std::vector<Landmark> expected = whole;
    std::sort(expected.begin(), expected.end(), order);
    std::sort(stored.begin(), stored.end(), order);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(stored[i].hash, expected[i].hash) << i;
        ASSERT_EQ(stored[i].frame, expected[i].frame) << i;
    }
}

// A copy (`index --from`) reads the songs back from the source's segments a
// bounded piece at a time, here one song a pass, in the order of their ids
// and mixed with songs still in their rows, each with the landmarks it was
// stored with; and the copy commits to segments as it goes, as an index of
// files does.
TEST_F(CatalogueTest, ACopyReadsTheSegmentsAPieceAtATimeAndCommitsAsItGoes)
{
    const double seconds = 15;
    IndexReport report;
    {
        Indexer indexer(*catalogue, 1); // one thread: one song a commit, whatever the timing
        indexer.setFlushLandmarks(1);   // a segment a song, merged down to three below
        ASSERT_EQ(indexer.indexDemo(6, seconds, report), RESULT_OK);
        ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
        indexer.setFlushLandmarks(SIZE_MAX); // the seventh stays in its row
        ASSERT_EQ(indexer.indexDemo(7, seconds, report), RESULT_OK);
    }
    SegmentManifest manifest;
    ASSERT_EQ(SegmentManifest::read(folder + "/catalogue", manifest), RESULT_OK);
    ASSERT_EQ(manifest.segments.size(), 3u);
    ASSERT_GT(catalogue->fingerprintBytes(), 0);
    IndexSettings settings;
    settings.readLandmarks = 1;
    static_cast<SqliteCatalogue&>(*catalogue).setIndexSettings(settings);

    auto sorted = [](std::vector<Landmark> landmarks) {
        std::sort(landmarks.begin(), landmarks.end(), [](const Landmark& a, const Landmark& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.frame < b.frame;
        });
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const Landmark& l : landmarks)
            pairs.push_back({ l.hash, l.frame });
        return pairs;
    };
    std::vector<int64_t> order;
    ASSERT_EQ(catalogue->forEachFingerprint([&](const SongInfo& song, const uint8_t* bytes, size_t size) {
        order.push_back(song.id);
        const uint32_t seed = uint32_t(std::stoi(song.source.substr(std::strlen(Indexer::DEMO_SOURCE))));
        std::vector<Landmark> stored, whole;
        ASSERT_TRUE(FingerprintCodec::decode(bytes, size, stored)) << song.source;
        const StoredPrints prints
            = StoredPrints::of(Fingerprinter(catalogueSettings()), DemoSynthesiser::song(seed, seconds).samples);
        ASSERT_TRUE(FingerprintCodec::decode(prints.landmarks.data(), prints.landmarks.size(), whole));
        EXPECT_EQ(sorted(stored), sorted(whole)) << song.source;
    }),
              RESULT_OK);
    ASSERT_EQ(order.size(), 7u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    std::unique_ptr<Catalogue> copy;
    ASSERT_EQ(Catalogue::open(folder + "/copy", false, copy), RESULT_OK);
    Indexer copier(*copy, 1);
    copier.setFlushLandmarks(1);
    IndexReport copied;
    ASSERT_EQ(copier.copyFrom(*catalogue, copied), RESULT_OK);
    EXPECT_EQ(copied.indexed, 7);
    EXPECT_EQ(copy->fingerprintBytes(), 0) << "every song committed without a commit at the end";
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*copy, identifier), RESULT_OK);
    for (uint32_t seed : { 2u, 7u }) {
        Identification found
            = identifier->identify(testing_support::excerpt(DemoSynthesiser::song(seed, seconds).samples, 2, 11));
        ASSERT_TRUE(found.matched) << seed;
        EXPECT_EQ(found.song.source, Indexer::DEMO_SOURCE + std::to_string(seed));
    }
}

TEST_F(CatalogueTest, AChangedFileReplacesItsEntryAndRemoveDeletes)
{
    index();
    // The first file now holds another song: same path, new content.
    writeSong(music + "/a/first.flac", SF_FORMAT_FLAC, 3, "Third Song", nullptr);
    IndexReport report = index();
    EXPECT_EQ(report.indexed, 1);
    EXPECT_EQ(report.unchanged, 1);
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);

    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    Identification found = identifier->identify(testing_support::excerpt(DemoSynthesiser::song(3, 20).samples, 6, 11));
    ASSERT_TRUE(found.matched);
    EXPECT_EQ(found.song.source, music + "/a/first.flac");
    EXPECT_EQ(found.song.title, "Third Song");

    EXPECT_EQ(catalogue->remove(songs[0].id), RESULT_OK);
    EXPECT_EQ(catalogue->remove(songs[0].id), RESULT_NOT_FOUND);
    catalogue->list(songs);
    EXPECT_EQ(songs.size(), 1u);
}

// The name of the one segment the commit point names (empty when not one).
std::string onlySegment(const std::string& folder)
{
    SegmentManifest manifest;
    if (SegmentManifest::read(folder, manifest) != RESULT_OK || manifest.segments.size() != 1)
        return "";
    return manifest.segments[0];
}

TEST_F(CatalogueTest, SongsAreCommittedToSegmentsThatAreMappedAndMergedAndDamagedOnesAreNeverMapped)
{
    index();
    const std::string where = folder + "/catalogue";
    // Two segments of a tier are merged at once (and none rewritten alone
    // for its gone songs), so that one holds both songs below.
    IndexSettings settings;
    settings.segmentsPerTier = 2;
    settings.expungeShare = 2;
    static_cast<SqliteCatalogue&>(*catalogue).setIndexSettings(settings);
    auto load = [&](Catalogue& from, const char* expect) {
        logLines.clear();
        std::unique_ptr<Identifier> identifier;
        EXPECT_EQ(Identifier::load(from, identifier), RESULT_OK);
        bool said = false;
        for (const std::string& line : logLines)
            said |= line.find(expect) != std::string::npos;
        EXPECT_TRUE(said) << expect << " in " << (logLines.empty() ? "" : logLines.back());
        return identifier;
    };
    auto titleFound = [](Identifier& identifier, uint32_t seed) {
        Identification found
            = identifier.identify(testing_support::excerpt(DemoSynthesiser::song(seed, 20).samples, 6, 11));
        return found.matched ? found.song.title : std::string("(none)");
    };
    // A file of an earlier form (here its mark only) beside rows that still
    // hold their landmarks, as a catalogue of an earlier version has: the
    // rows are committed to a segment, and the old file is dropped.
    std::ofstream(where + "/catalogue.index", std::ios::binary) << "MLDXIDX3 and whatever an earlier version wrote";
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    EXPECT_FALSE(std::filesystem::exists(where + "/catalogue.index"));
    EXPECT_EQ(catalogue->fingerprintBytes(), 0) << "once in a segment, the landmarks are stored there only";
    std::unique_ptr<Identifier> mapped = load(*catalogue, "mapped from 1 segments");
    EXPECT_EQ(titleFound(*mapped, 1), "First Light");
    EXPECT_EQ(titleFound(*mapped, 2), "second");

    // A changed file is answered from its row until the next commit, which
    // writes a second segment; the two are then merged into one.
    writeSong(music + "/a/first.flac", SF_FORMAT_FLAC, 3, "Third Song", nullptr);
    index();
    EXPECT_GT(catalogue->fingerprintBytes(), 0);
    std::unique_ptr<Identifier> pending = load(*catalogue, "mapped from 2 segments");
    EXPECT_EQ(titleFound(*pending, 3), "Third Song");
    EXPECT_EQ(titleFound(*pending, 1), "(none)") << "the replaced song's copy is gone";
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    EXPECT_EQ(catalogue->fingerprintBytes(), 0);
    ASSERT_FALSE(onlySegment(where).empty()) << "merged into one";
    std::unique_ptr<Identifier> merged = load(*catalogue, "mapped from 1 segments");
    EXPECT_EQ(titleFound(*merged, 3), "Third Song");
    EXPECT_EQ(titleFound(*merged, 2), "second");
    EXPECT_EQ(titleFound(*merged, 1), "(none)");
    EXPECT_EQ(titleFound(*mapped, 2), "second") << "a process that mapped the old segment keeps answering";

    // A damaged segment is never mapped. Its songs' landmarks were only
    // there, so they are left out and named; a reader changes nothing.
    const std::string file = where + "/" + onlySegment(where);
    std::ifstream in(file, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t counts[3]; // songs, postings, peak bytes, from the header
    std::memcpy(counts, good.data() + 24, sizeof counts);
    ASSERT_EQ(counts[0], 2u);
    ASSERT_GT(counts[2], 0u);
    uint32_t bits[3]; // of a posting, of its frame, of a block of groups' count, from the header
    std::memcpy(bits, good.data() + 48, sizeof bits);
    const uint64_t blocks = ((uint64_t(1) << HASH_BITS) >> bits[2]) + 1;
    const size_t peakStarts = 64 + 8 * counts[0], blockStarts = peakStarts + 8 * (counts[0] + 1),
                 offsets = blockStarts + 4 * blocks;
    struct Damage {
        const char* what;
        size_t at; // where a value is written, or the length the file is cut to
        uint64_t value;
        size_t width; // bytes written; 0 cuts the file
    };
    const Damage damages[] = {
        { "cut short", good.size() - 8, 0, 0 },
        { "a block of groups said to start past the postings", blockStarts + 4 * 100, 0xFFFFFFF0u, 4 },
        { "the groups said to end before the postings", blockStarts + 4 * (blocks - 1), 1, 4 },
        { "a group said to start past the next one", offsets + 2 * 5, 0xFFFF, 2 },
        { "a song's peaks said to start past the peaks", peakStarts + 8, counts[2] + 1000, 8 },
        { "postings said to be no wider than their frames", 48, bits[1], 4 },
        { "postings said to be 60 bits wide, more than a word read at any bit holds", 48, 60, 4 },
        { "postings said to have no frame bits", 52, 0, 4 },
        { "blocks said to hold 2^9 groups", 56, 9, 4 },
        { "the mark of an earlier form", 7, '3', 1 },
    };
    std::unique_ptr<Catalogue> reader;
    ASSERT_EQ(Catalogue::open(where, true, reader), RESULT_OK);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string bytes = good;
        if (d.width == 0)
            bytes.resize(d.at);
        else
            std::memcpy(bytes.data() + d.at, &d.value, d.width);
        // Written beside and renamed, as a commit would: the mapped one
        // above keeps its pages.
        std::ofstream(file + ".damaged", std::ios::binary | std::ios::trunc) << bytes;
        std::filesystem::rename(file + ".damaged", file);
        std::unique_ptr<Identifier> left = load(*reader, "is missing or damaged");
        EXPECT_EQ(left->songCount(), 0u);
    }
    EXPECT_EQ(titleFound(*merged, 2), "second");
    // A reader that finds a segment missing writes nothing beside the catalogue.
    std::filesystem::remove(file);
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(where))
        before.insert(entry.path().filename().string());
    load(*reader, "is missing or damaged");
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(where))
        after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);
    // Where the catalogue may be written, the lost songs are named and
    // fingerprinted anew by the next index.
    logLines.clear();
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const std::string& line) {
        return line.find("2 songs have no landmarks") != std::string::npos;
    }));
    IndexReport report = index();
    EXPECT_EQ(report.indexed, 2);
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    std::unique_ptr<Identifier> again = load(*catalogue, "mapped from 1 segments");
    EXPECT_EQ(titleFound(*again, 3), "Third Song");
    EXPECT_EQ(titleFound(*again, 2), "second");
}

// A catalogue of before keeps its landmarks in one catalogue.index and its
// rows emptied. It is read as one segment, answering the same clip with the
// same song and score, and the first commit names it in a commit point.
TEST_F(CatalogueTest, AnIndexFileOfBeforeIsReadAsOneSegmentAndConvertedOnce)
{
    index();
    const std::string where = folder + "/catalogue";
    // The state an earlier version left: the file, and the rows adopted into it.
    HashIndex old;
    std::vector<int64_t> ids;
    std::vector<Landmark> landmarks;
    int64_t generation = 0;
    ASSERT_EQ(catalogue->forEachFingerprint(
                  [&](const SongInfo& song, const uint8_t* bytes, size_t size) {
                      ASSERT_TRUE(FingerprintCodec::decode(bytes, size, landmarks));
                      old.add(uint32_t(ids.size()), landmarks);
                      ids.push_back(song.id);
                  },
                  &generation),
              RESULT_OK);
    old.finish();
    ASSERT_EQ(old.writeFile(where + "/catalogue.index", generation, ids), RESULT_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((where + "/catalogue.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE songs SET fingerprint = zeroblob(0)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(catalogue->fingerprintBytes(), 0);

    const std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(2, 20).samples, 6, 11);
    std::unique_ptr<Catalogue> reader;
    ASSERT_EQ(Catalogue::open(where, true, reader), RESULT_OK);
    std::unique_ptr<Identifier> before;
    ASSERT_EQ(Identifier::load(*reader, before), RESULT_OK);
    const Identification first = before->identify(clip);
    ASSERT_TRUE(first.matched);
    EXPECT_FALSE(std::filesystem::exists(where + "/" + SegmentManifest::FILE_NAME)) << "a reader changes nothing";

    logLines.clear();
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                            [](const std::string& line) { return line.find("converting") != std::string::npos; }),
              1);
    EXPECT_EQ(onlySegment(where), "catalogue.index");
    logLines.clear();
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    EXPECT_TRUE(std::none_of(logLines.begin(), logLines.end(),
                             [](const std::string& line) { return line.find("converting") != std::string::npos; }));
    std::unique_ptr<Identifier> after;
    ASSERT_EQ(Identifier::load(*reader, after), RESULT_OK);
    const Identification second = after->identify(clip);
    EXPECT_EQ(second.song.id, first.song.id);
    EXPECT_EQ(second.score, first.score);
    EXPECT_EQ(second.offsetSeconds, first.offsetSeconds);
}

// A commit stopped after each of its steps (as a crash there would leave
// it) leaves a state that answers every song once, and the next commit
// completes it and leaves no stray file behind.
TEST_F(CatalogueTest, ACommitStoppedAfterAnyStepLeavesTheCatalogueAnsweringAndTheNextCompletesIt)
{
    index();
    const std::string where = folder + "/catalogue";
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    const std::string firstSegment = onlySegment(where);
    ASSERT_FALSE(firstSegment.empty());
    auto titleFound = [](Identifier& identifier, uint32_t seed) {
        Identification found
            = identifier.identify(testing_support::excerpt(DemoSynthesiser::song(seed, 20).samples, 6, 11));
        return found.matched ? found.song.title : std::string("(none)");
    };
    uint32_t seed = 3;
    for (int step = 1; step <= 4; ++step, ++seed) {
        SCOPED_TRACE("stopped after step " + std::to_string(step));
        IndexSettings settings;
        settings.segmentsPerTier = 2; // so that a merge runs (steps 3 and 4)
        settings.stopAfterStep = step;
        auto& folderCatalogue = static_cast<SqliteCatalogue&>(*catalogue);
        folderCatalogue.setIndexSettings(settings);
        std::unique_ptr<Catalogue> writer;
        ASSERT_EQ(Catalogue::open(where, false, writer), RESULT_OK);
        static_cast<SqliteCatalogue&>(*writer).setIndexSettings(settings);
        // The second file changes each round: one replaced song a commit.
        writeSong(music + "/b/second.wav", SF_FORMAT_WAV, seed, "Round", nullptr);
        IndexReport report;
        ASSERT_EQ(Indexer(*writer, 2).indexPath(music, report), RESULT_OK);
        ASSERT_EQ(report.indexed, 1);
        EXPECT_NE(writer->commitIndex(true), RESULT_OK);
        writer.reset();

        std::unique_ptr<Identifier> identifier;
        ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
        EXPECT_EQ(titleFound(*identifier, 1), "First Light");
        EXPECT_EQ(titleFound(*identifier, seed), "Round");
        EXPECT_EQ(titleFound(*identifier, seed - 1), "(none)") << "the replaced recording is not answered";

        std::unique_ptr<Catalogue> next;
        ASSERT_EQ(Catalogue::open(where, false, next), RESULT_OK);
        ASSERT_EQ(next->commitIndex(true), RESULT_OK);
        EXPECT_EQ(next->fingerprintBytes(), 0);
        ASSERT_EQ(Identifier::load(*next, identifier), RESULT_OK);
        EXPECT_EQ(titleFound(*identifier, 1), "First Light");
        EXPECT_EQ(titleFound(*identifier, seed), "Round");
        // Only what the commit point names is left.
        SegmentManifest manifest;
        ASSERT_EQ(SegmentManifest::read(where, manifest), RESULT_OK);
        size_t segmentFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(where))
            segmentFiles += entry.path().filename().string().rfind("segment", 0) == 0;
        std::string listing;
        for (const auto& entry : std::filesystem::directory_iterator(where))
            listing += " " + entry.path().filename().string();
        for (const std::string& segment : manifest.segments)
            listing += " [" + segment + "]";
        EXPECT_EQ(segmentFiles, manifest.segments.size() + 1) << "the segments and the commit point:" << listing;
    }
}

// A merge is written without the write lock: another writer commits while
// it runs without waiting at all, and the merged segment, named under the
// lock afterwards, keeps that writer's change (a song removed from one of
// its inputs stays gone); a merge of inputs that the other writer merged
// itself meanwhile is dropped.
TEST_F(CatalogueTest, AMergeHoldsNoLockAndKeepsWhatAnotherWriterCommittedMeanwhile)
{
    const std::string where = folder + "/catalogue";
    auto titleFound = [](Identifier& identifier, uint32_t seed) {
        Identification found
            = identifier.identify(testing_support::excerpt(DemoSynthesiser::song(seed, 20).samples, 6, 11));
        return found.matched ? found.song.title : std::string("(none)");
    };
    for (bool otherMerges : { false, true }) {
        SCOPED_TRACE(otherMerges ? "the other writer merges the same segments" : "the other writer removes a song");
        std::filesystem::remove_all(where);
        ASSERT_EQ(Catalogue::open(where, false, catalogue), RESULT_OK);
        index();
        ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
        std::filesystem::create_directories(music + "/c");
        writeSong(music + "/c/third.flac", SF_FORMAT_FLAC, 3, "Third Song", nullptr);
        ASSERT_EQ(index().indexed, 1);

        int64_t firstId = 0;
        for (const SongInfo& song : listBySource())
            if (song.title == "First Light")
                firstId = song.id;
        IndexSettings settings;
        settings.segmentsPerTier = 2; // the two segments are merged
        settings.expungeShare = 2;    // and none is rewritten alone for its gone song
        bool ran = false;
        settings.beforeMergeCommit = [&] {
            if (ran)
                return;
            ran = true;
            std::unique_ptr<Catalogue> other;
            ASSERT_EQ(SqliteCatalogue::open(where, false, other, 0), RESULT_OK) << "no wait for the lock";
            IndexSettings its;
            its.expungeShare = 2;
            its.maxSegments = 1;
            static_cast<SqliteCatalogue&>(*other).setIndexSettings(its);
            if (otherMerges) {
                EXPECT_EQ(other->commitIndex(true), RESULT_OK);
            } else {
                EXPECT_EQ(other->remove(firstId), RESULT_OK);
                EXPECT_EQ(other->commitIndex(false), RESULT_OK);
            }
        };
        static_cast<SqliteCatalogue&>(*catalogue).setIndexSettings(settings);
        logLines.clear();
        ASSERT_EQ(catalogue->commitIndex(false), RESULT_OK);
        ASSERT_TRUE(ran);
        bool dropped = false;
        for (const std::string& line : logLines)
            dropped |= line.find("another writer changed its inputs meanwhile") != std::string::npos;
        EXPECT_EQ(dropped, otherMerges);

        const std::string merged = onlySegment(where);
        ASSERT_FALSE(merged.empty()) << "the two segments are one";
        std::unique_ptr<Identifier> identifier;
        ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
        EXPECT_EQ(titleFound(*identifier, 1), otherMerges ? "First Light" : "(none)");
        EXPECT_EQ(titleFound(*identifier, 3), "Third Song");
        size_t segmentFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(where))
            segmentFiles += entry.path().filename().string().rfind("segment", 0) == 0;
        EXPECT_EQ(segmentFiles, 2u) << "the merged segment and the commit point, nothing left over";
        catalogue.reset();
    }
}

// Queries running while the identifier swaps in new states are answered
// from whole states: every answer names the right song, before, during and
// after the swaps, and the new song is answered once its state is in.
TEST_F(CatalogueTest, QueriesInFlightFinishOnTheStateTheyStartedWith)
{
    index();
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    const std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(1, 20).samples, 6, 11);
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 }, asked { 0 };
    std::vector<std::thread> askers;
    for (int t = 0; t < 3; ++t) {
        askers.emplace_back([&] {
            while (!done || asked < 30) {
                Identification found = identifier->identify(clip);
                wrong += !found.matched || found.song.title != "First Light";
                ++asked;
            }
        });
    }
    const std::string extra = music + "/c";
    std::filesystem::create_directories(extra);
    for (uint32_t seed = 3; seed <= 5; ++seed) {
        writeSong(extra + "/song" + std::to_string(seed) + ".wav", SF_FORMAT_WAV, seed, "Added", nullptr);
        index();
        ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
        ASSERT_EQ(identifier->reload(), RESULT_OK);
    }
    done = true;
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(wrong, 0) << "of " << asked;
    Identification added = identifier->identify(testing_support::excerpt(DemoSynthesiser::song(5, 20).samples, 6, 11));
    EXPECT_TRUE(added.matched);
    EXPECT_EQ(added.song.title, "Added");
}

// Browsing finds songs word by word, case and accents folded, in title,
// artist and album, and lists them in natural order of title.
TEST_F(CatalogueTest, SearchGoesWordByWordFoldedAndInNaturalOrder)
{
    std::vector<uint8_t> fingerprint
        = FingerprintCodec::encode(Fingerprinter(catalogueSettings()).landmarks(DemoSynthesiser::song(1, 12).samples));
    int n = 0;
    for (const testing_support::SearchSong& song : testing_support::SEARCH_SONGS) {
        SongInfo info;
        info.source = "/music/" + std::to_string(n++);
        info.signature = "1";
        info.title = song.title;
        info.artist = song.artist;
        info.album = song.album;
        ASSERT_EQ(catalogue->put(info, {}, fingerprint, {}), RESULT_OK);
    }
    auto titles = [&](const std::string& text) { return testing_support::searchedTitles(*catalogue, text); };
    for (const testing_support::SearchCase& c : testing_support::SEARCH_CASES) {
        EXPECT_EQ(titles(c.query), c.titles) << "query '" << c.query << "'";
    }
    // A song added later is found at once: the search's lists follow the catalogue.
    SongInfo later;
    later.source = "/music/later";
    later.signature = "1";
    later.title = "Track 3";
    ASSERT_EQ(catalogue->put(later, {}, fingerprint, {}), RESULT_OK);
    EXPECT_EQ(titles("track"), "track 2|Track 3|Track 4|Track 10");
    SongPage second;
    SongQuery query { "track", 2, 2 };
    ASSERT_EQ(catalogue->search(query, second), RESULT_OK);
    EXPECT_EQ(second.total, 4);
    ASSERT_EQ(second.songs.size(), 2u);
    EXPECT_EQ(second.songs[0].title, "Track 4");
}

// A catalogue made when missing tags were stored as words has them emptied
// the next time it is opened for writing, once, with a line saying so.
TEST_F(CatalogueTest, PlaceholderTagsOfAnOlderCatalogueAreStoredEmptyOnce)
{
    index();
    catalogue.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/catalogue/catalogue.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE songs SET artist = 'Unknown artist', album = 'Unknown album' WHERE title = 'second';"
                           "UPDATE songs SET album = 'Unknown album' WHERE title = 'First Light';"
                           "DELETE FROM meta WHERE key = 'emptyTags'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto converted = [&] {
        return std::count_if(logLines.begin(), logLines.end(), [](const std::string& line) {
            return line.find("1 songs' \"Unknown artist\" and 2 songs' \"Unknown album\" now stored empty")
                != std::string::npos;
        });
    };
    ASSERT_EQ(Catalogue::open(folder + "/catalogue", false, catalogue), RESULT_OK);
    EXPECT_EQ(converted(), 1);
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].artist, "Test Band");
    EXPECT_EQ(songs[0].album, "");
    EXPECT_EQ(songs[1].artist, "");
    EXPECT_EQ(songs[1].album, "");
    SongPage page;
    ASSERT_EQ(catalogue->search({ "unknown", 0, 50 }, page), RESULT_OK);
    EXPECT_EQ(page.total, 0);
    catalogue.reset();
    ASSERT_EQ(Catalogue::open(folder + "/catalogue", false, catalogue), RESULT_OK);
    EXPECT_EQ(converted(), 1) << "converted once";
}

// A catalogue fingerprinted by an earlier version (stored signatures without
// the current mark) cannot match today's queries: loading leaves its songs
// out and says so, and indexing the files again fingerprints them anew.
TEST_F(CatalogueTest, SongsFingerprintedByAnEarlierVersionAreLeftOutUntilIndexedAgain)
{
    index();
    auto makeOutdated = [&](const std::string& sourceLike) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/catalogue/catalogue.db").c_str(), &db), SQLITE_OK);
        std::string sql = "UPDATE songs SET signature = substr(signature, "
            + std::to_string(std::strlen(FINGERPRINT_MARK) + 1) + ") WHERE source LIKE '" + sourceLike + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    auto said = [&](const char* text) {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    auto titleFound = [](Identifier& identifier, uint32_t seed) {
        Identification found
            = identifier.identify(testing_support::excerpt(DemoSynthesiser::song(seed, 20).samples, 6, 11));
        return found.matched ? found.song.title : std::string("(none)");
    };

    makeOutdated("%");
    std::unique_ptr<Identifier> identifier;
    EXPECT_EQ(Identifier::load(*catalogue, identifier), RESULT_UNSUPPORTED) << "nothing current: nothing to serve";
    EXPECT_TRUE(said("2 songs were fingerprinted by an earlier version"));

    // Indexing again fingerprints only what is outdated: here the first file.
    index();
    makeOutdated("%second.wav");
    logLines.clear();
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    EXPECT_TRUE(said("1 songs were fingerprinted by an earlier version"));
    EXPECT_EQ(titleFound(*identifier, 1), "First Light");
    EXPECT_EQ(titleFound(*identifier, 2), "(none)");

    IndexReport report = index();
    EXPECT_EQ(report.indexed, 1);
    EXPECT_EQ(report.unchanged, 1);
    logLines.clear();
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    EXPECT_FALSE(said("earlier version"));
    EXPECT_EQ(titleFound(*identifier, 2), "second");
}

TEST_F(CatalogueTest, ASongsFrameBitsAreStoredBesideItAndNoSongIsAnsweredWithoutThem)
{
    index();
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    for (const SongInfo& song : songs) {
        std::vector<uint32_t> bits;
        ASSERT_EQ(catalogue->recordingPrint(song.id, bits), RESULT_OK) << song.source;
        EXPECT_NEAR(double(bits.size()), song.seconds * FRAMES_PER_SECOND, 5) << "a word a frame";
    }
    // A song whose frame bits are gone (as in a store that never had them)
    // is not answered, from the mapped index either.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/catalogue/catalogue.db").c_str(), &db), SQLITE_OK);
    const std::string sql = "DELETE FROM prints WHERE id = " + std::to_string(songs[0].id);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    Identification bare = identifier->identify(testing_support::excerpt(DemoSynthesiser::song(1, 20).samples, 6, 11));
    EXPECT_TRUE(bare.hasCandidate);
    EXPECT_FALSE(bare.matched) << "answered as " << bare.song.source;
    Identification kept = identifier->identify(testing_support::excerpt(DemoSynthesiser::song(2, 20).samples, 6, 11));
    EXPECT_TRUE(kept.matched);
    EXPECT_EQ(kept.song.id, songs[1].id);
    // Removing a song removes its frame bits.
    ASSERT_EQ(catalogue->remove(songs[1].id), RESULT_OK);
    std::vector<uint32_t> bits;
    EXPECT_EQ(catalogue->recordingPrint(songs[1].id, bits), RESULT_NOT_FOUND);
}

TEST_F(CatalogueTest, AWriterThatHoldsTheCatalogueMakesAPutFailAfterABoundedWait)
{
    std::unique_ptr<Catalogue> shortWait;
    ASSERT_EQ(SqliteCatalogue::open(folder + "/catalogue", false, shortWait, 100), RESULT_OK);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/catalogue/catalogue.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    SongInfo song;
    song.source = "held";
    song.signature = "1";
    EXPECT_EQ(shortWait->put(song, {}, { 1, 2, 3, 4 }, {}), RESULT_BUSY);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    std::vector<SongInfo> songs;
    ASSERT_EQ(shortWait->list(songs), RESULT_OK);
    EXPECT_TRUE(songs.empty());
    EXPECT_EQ(shortWait->put(song, {}, { 1, 2, 3, 4 }, {}), RESULT_OK) << "stored once the other writer let go";
}

// Postings are packed to the bits that the song numbers and frames need,
// so the widths that cross byte and word boundaries are the ones to try:
// every posting, peak and landmark comes back from the written file as added.
TEST(HashIndexTest, PostingsOfAnyWidthComeBackFromTheFileAsAdded)
{
    struct Case {
        const char* what;
        uint32_t songs;
        uint32_t lastFrame;
    };
    const Case cases[] = {
        { "one song at frame 0 (a bit of each)", 1, 0 },
        { "300 songs of 1,000 frames (19 bits)", 300, 1000 },
        { "3 songs with frames of 32 bits (34 bits)", 3, UINT32_MAX - 64 },
        { "70,000 songs of 200,000 frames (35 bits)", 70000, 200000 },
    };
    const std::string folder = testing_support::temporaryFolder("hashindex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HashIndex built;
        std::vector<std::vector<Landmark>> added(c.songs);
        std::vector<int64_t> ids;
        for (uint32_t song = 0; song < c.songs; ++song) {
            // A few landmarks a song, the last one at the last frame; the
            // hashes name peaks, as real ones do.
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t frame = k == 2 ? c.lastFrame : std::min(c.lastFrame, song * 7 + k * 5);
                added[song].push_back(
                    { LandmarkHasher::pack(int(20 + (song + k) % 200), int(k) - 1, int(1 + k)), frame });
            }
            std::sort(added[song].begin(), added[song].end(), [](const Landmark& a, const Landmark& b) {
                return a.frame != b.frame ? a.frame < b.frame : a.hash < b.hash;
            });
            built.add(song, added[song]);
            ids.push_back(int64_t(song) * 3 + 1);
        }
        built.finish();
        const std::string file = folder + "/catalogue.index";
        ASSERT_EQ(built.writeFile(file, 42, ids), RESULT_OK);
        HashIndex mapped;
        std::vector<int64_t> mappedIds;
        EXPECT_EQ(mapped.mapFile(file, 41, mappedIds), RESULT_NOT_FOUND) << "another generation";
        ASSERT_EQ(mapped.mapFile(file, 42, mappedIds), RESULT_OK);
        EXPECT_EQ(mappedIds, ids);
        std::vector<std::vector<Landmark>> back = mapped.songLandmarks();
        ASSERT_EQ(back.size(), added.size());
        for (uint32_t song = 0; song < c.songs; ++song) {
            std::sort(back[song].begin(), back[song].end(), [](const Landmark& a, const Landmark& b) {
                return a.frame != b.frame ? a.frame < b.frame : a.hash < b.hash;
            });
            ASSERT_EQ(back[song].size(), added[song].size()) << "song " << song;
            for (size_t i = 0; i < added[song].size(); ++i) {
                EXPECT_EQ(back[song][i].hash, added[song][i].hash);
                EXPECT_EQ(back[song][i].frame, added[song][i].frame);
            }
            std::vector<uint32_t> peaks;
            HashIndex::PeakRange range = mapped.songPeaks(song, peaks);
            EXPECT_EQ(std::vector<uint32_t>(range.begin, range.end), songPeaksOf(added[song])) << "song " << song;
        }
        EXPECT_EQ(mapped.maxFrame(), c.lastFrame);
    }
    std::filesystem::remove_all(folder);
}

TEST(CoverImageTest, LargeCoversAreShrunkForThePhone)
{
    // Noise compresses badly: a 1200 x 1200 picture of it is far over the limit.
    std::vector<uint8_t> rgb(1200 * 1200 * 3);
    uint32_t state = 1;
    for (uint8_t& v : rgb)
        v = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> big = CoverImage::encode(1200, 1200, rgb, 95);
    ASSERT_GT(big.size(), CoverImage::MAX_BYTES);
    std::vector<uint8_t> fitted = CoverImage::fitForClient(big);
    EXPECT_TRUE(CoverImage::isJpeg(fitted));
    EXPECT_LE(fitted.size(), CoverImage::MAX_BYTES);
    std::vector<uint8_t> small = DemoSynthesiser::cover(1);
    EXPECT_EQ(CoverImage::fitForClient(small), small);
    EXPECT_TRUE(CoverImage::fitForClient({ 'G', 'I', 'F', '8' }).empty());
}

TEST_F(CatalogueTest, AFileNamedThroughAnotherPathIsTheSameSong)
{
    // Relative, with "./", absolute, and through a symbolic link to the folder.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::filesystem::create_directory_symlink(music, folder + "/link");
    int indexed = 0, unchanged = 0;
    for (const std::string& path : { std::string("music"), std::string("./music"), music, folder + "/link" }) {
        IndexReport report;
        EXPECT_EQ(Indexer(*catalogue, 2).indexPath(path, report), RESULT_OK) << path;
        indexed += report.indexed;
        unchanged += report.unchanged;
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(indexed, 2);
    EXPECT_EQ(unchanged, 6);
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].source, std::filesystem::canonical(music + "/a/first.flac").string());
}

TEST_F(CatalogueTest, AFileStoredAsNamedByAnEarlierVersionIsNotStoredAgain)
{
    // Earlier versions stored the path as given ("music/a/first.flac" from
    // the catalogue's parent folder); the same command finds it unchanged.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    IndexReport first;
    ASSERT_EQ(Indexer(*catalogue, 2).indexPath("music", first), RESULT_OK);
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    for (SongInfo& song : songs) {
        std::string real = song.source;
        song.source = std::filesystem::relative(real, folder).string();
        ASSERT_EQ(catalogue->remove(song.id), RESULT_OK);
        ASSERT_EQ(catalogue->put(song, {}, { 1, 2, 3, 4 }, {}), RESULT_OK);
    }
    IndexReport again;
    ASSERT_EQ(Indexer(*catalogue, 2).indexPath("music", again), RESULT_OK);
    std::filesystem::current_path(before);
    EXPECT_EQ(again.indexed, 0);
    EXPECT_EQ(again.unchanged, 2);
    songs = listBySource();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].source, "music/a/first.flac");
}

TEST_F(CatalogueTest, AWavFilesInfoListGivesItsNamesAsTheyAre)
{
    const char* title = "<script>alert('x')</script> & \"Song\"";
    writeSong(music + "/b/tagged.wav", SF_FORMAT_WAV, 3, title, "<b>Band</b>");
    index();
    std::vector<SongInfo> songs = listBySource();
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[2].title, title);
    EXPECT_EQ(songs[2].artist, "<b>Band</b>");
}

TEST(CoverImageTest, CoversAreScaledDownToFitWithTheirAspectAndAnAveragingFilter)
{
    // One-pixel black and white stripes: any pixel of a properly filtered
    // smaller picture is their mean, grey; dropping pixels would keep black or white.
    const int width = 400, height = 300;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] = x % 2 ? 255 : 0;
        }
    }
    std::vector<uint8_t> big = CoverImage::encode(width, height, rgb, 100);
    struct Case {
        int side, width, height;
    };
    for (Case c : { Case { 110, 110, 83 }, Case { 64, 64, 48 }, Case { 299, 299, 224 } }) {
        std::vector<uint8_t> fitted = CoverImage::fitWithin(big, c.side);
        int w = 0, h = 0;
        ASSERT_TRUE(CoverImage::size(fitted, w, h)) << c.side;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    EXPECT_EQ(CoverImage::fitWithin(big, 400), big) << "a picture that fits is sent as it is";
    EXPECT_TRUE(CoverImage::fitWithin({ 'G', 'I', 'F', '8' }, 110).empty());
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(CoverImage::decode(CoverImage::fitWithin(big, 110), w, h, pixels));
    int far = 0;
    for (uint8_t v : pixels)
        far += std::abs(int(v) - 128) > 24;
    EXPECT_EQ(far, 0) << "pixels away from the stripes' mean grey";
}

} // namespace
} // namespace idserver
