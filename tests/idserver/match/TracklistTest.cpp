// What played when over a long recording: a mix of demo songs with
// crossfades, a gap of noise, a song outside the catalogue, a song played
// fast and a song played twice must come out as the songs in order, with
// their boundaries where the mix put them and nothing named where no
// catalogue song plays.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/StreamFingerprinter.h"
#include "ingest/Indexer.h"
#include "match/Tracklist.h"

namespace idserver {
namespace {

constexpr int SONGS = 12;
constexpr double SONG_SECONDS = 40;
// A boundary may fall this far from where the mix changes songs (the middle
// of a crossfade). Two of this mix's boundaries fall 2.2 s from it: inside
// the 8-second crossfade into the song played 6 % fast, and before a song
// faded in from a synthesised song outside the catalogue that shares its
// key and tempo.
constexpr double BOUNDARY_SLACK = 2.5;

class TracklistTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        identifier = new Identifier;
        Fingerprinter fingerprinter(catalogueSettings());
        for (uint32_t seed = 1; seed <= SONGS; ++seed) {
            DemoSong song = DemoSynthesiser::song(seed, SONG_SECONDS);
            SongInfo info;
            info.id = seed;
            info.title = song.title;
            info.artist = song.artist;
            identifier->addSong(info, StoredPrints::of(fingerprinter, song.samples));
        }
        identifier->finish();
    }
    static void TearDownTestSuite() { delete identifier; }
    static Identifier* identifier;
};
Identifier* TracklistTest::identifier = nullptr;

// One piece of a mix: `seconds` of a demo song from `from` seconds on (seed
// 0: white noise; a seed above SONGS: a song outside the catalogue), played
// at `speed`, faded in over `crossfade` seconds while the piece before it
// fades out, and `noiseDb` of white noise over it when not 0.
struct Piece {
    uint32_t seed;
    double from;
    double seconds;
    double crossfade = 0;
    double speed = 1;
    double noiseDb = 0;
};

struct Mix {
    std::vector<float> samples;
    // Where each piece starts: the middle of its crossfade.
    std::vector<double> starts;
};

std::vector<float> pieceSamples(const Piece& piece)
{
    std::vector<float> out;
    if (piece.seed == 0) {
        out = testing_support::withNoise(std::vector<float>(size_t(piece.seconds * SAMPLE_RATE), 0.0f), -100, 11);
        for (float& v : out)
            v = std::clamp(v * 0.2f, -1.0f, 1.0f);
        return out;
    }
    // The song as long as the piece needs at its speed.
    std::vector<float> song = DemoSynthesiser::song(piece.seed, piece.from + piece.seconds * piece.speed + 1).samples;
    out = testing_support::excerpt(song, piece.from, piece.seconds * piece.speed);
    if (piece.speed != 1)
        out = Fingerprinter::unstretch(out, 1.0 / piece.speed);
    if (piece.noiseDb != 0)
        out = testing_support::withNoise(out, piece.noiseDb, piece.seed);
    return out;
}

Mix mixOf(const std::vector<Piece>& pieces)
{
    Mix mix;
    for (const Piece& piece : pieces) {
        std::vector<float> samples = pieceSamples(piece);
        size_t fade = size_t(piece.crossfade * SAMPLE_RATE);
        fade = std::min({ fade, samples.size(), mix.samples.size() });
        size_t at = mix.samples.size() - fade;
        mix.starts.push_back((double(at) + fade / 2.0) / SAMPLE_RATE);
        for (size_t i = 0; i < samples.size(); ++i) {
            float in = i < fade ? float(i) / float(fade) : 1.0f;
            if (at + i < mix.samples.size())
                mix.samples[at + i] = mix.samples[at + i] * (1.0f - in) + samples[i] * in;
            else
                mix.samples.push_back(samples[i]);
        }
    }
    mix.starts.push_back(double(mix.samples.size()) / SAMPLE_RATE);
    return mix;
}

// The stretches, and for each how far into the recording it was decided.
std::vector<Stretch> tracklistOf(const Identifier& identifier, const std::vector<float>& samples, size_t piece,
                                 std::vector<double>* decidedAt = nullptr)
{
    Tracklist tracklist(identifier);
    std::vector<Stretch> all;
    for (size_t at = 0; at < samples.size(); at += piece) {
        tracklist.push(samples.data() + at, std::min(piece, samples.size() - at));
        for (const Stretch& s : tracklist.takeDecided()) {
            all.push_back(s);
            if (decidedAt)
                decidedAt->push_back(double(at + piece) / SAMPLE_RATE);
        }
    }
    tracklist.finish();
    for (const Stretch& s : tracklist.takeDecided())
        all.push_back(s);
    return all;
}

std::string describe(const std::vector<Stretch>& stretches)
{
    std::string text;
    char line[200];
    for (const Stretch& s : stretches) {
        std::snprintf(line, sizeof line, "%7.1f %7.1f %s score %d speed %.2f\n", s.startSeconds, s.endSeconds,
                      s.known ? std::to_string(s.song.id).c_str() : "unknown", s.score, s.speed);
        text += line;
    }
    return text;
}

// Fingerprinted as it comes, in pieces of any size and chunks of peaks of
// any size, a recording gives at
// speed 1 the landmarks of the whole recording fingerprinted at once; the
// other speeds take its peaks, scaled.
TEST(StreamFingerprinterTest, GivesTheLandmarksOfTheWholeRecording)
{
    std::vector<float> samples = DemoSynthesiser::song(7, 45).samples;
    Fingerprinter whole(querySettings());
    const std::vector<Landmark> expected = whole.landmarks(samples);
    const std::vector<Peak> peaks = whole.peaks(samples);
    // Pieces of any size, and peaks picked 8 s or a block at a time.
    const std::pair<size_t, int64_t> feeds[] = { { 1000, StreamFingerprinter::DEFAULT_CHUNK_FRAMES },
                                                 { 65536, StreamFingerprinter::DEFAULT_CHUNK_FRAMES },
                                                 { 3000, 32 } };
    for (auto [piece, chunk] : feeds) {
        StreamFingerprinter stream(querySettings(), { 1.05 }, RecordingPrintSettings {}, chunk);
        std::vector<Landmark> landmarks;
        std::vector<Peak> fastPeaks;
        auto take = [&] {
            auto& normal = stream.passes()[0];
            auto& fast = stream.passes()[1];
            landmarks.insert(landmarks.end(), normal.landmarks.begin(), normal.landmarks.end());
            fastPeaks.insert(fastPeaks.end(), fast.peaks.begin(), fast.peaks.end());
            for (auto& pass : stream.passes()) {
                pass.landmarks.clear();
                pass.peaks.clear();
            }
        };
        for (size_t at = 0; at < samples.size(); at += piece) {
            stream.push(samples.data() + at, std::min(piece, samples.size() - at));
            take();
        }
        stream.finish();
        take();
        ASSERT_EQ(landmarks.size(), expected.size()) << "pieces of " << piece;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(landmarks[i].hash, expected[i].hash) << i;
            ASSERT_EQ(landmarks[i].frame, expected[i].frame) << i;
        }
        // Each peak at 5 % faster is where the catalogue has it at speed 1.
        ASSERT_FALSE(fastPeaks.empty());
        EXPECT_EQ(fastPeaks.front().frame, std::lround(peaks.front().frame * 1.05));
        EXPECT_EQ(fastPeaks.back().frame, std::lround(peaks.back().frame * 1.05));
        EXPECT_LE(fastPeaks.size(), peaks.size());
        EXPECT_GT(fastPeaks.size(), peaks.size() * 9 / 10);
    }
}

TEST_F(TracklistTest, AMixComesOutAsItsSongsInOrder)
{
    const std::vector<Piece> pieces = {
        { 1, 0, 30 },          // cut short, and the next song straight after it
        { 2, 0, 40 },          //
        { 3, 5, 30, 4 },       // crossfades of 4 and 8 s
        { 4, 0, 35, 8, 1.06 }, // played 6 % fast
        { 0, 0, 15 },          // a gap of noise
        { 40, 0, 30, 2 },      // a song outside the catalogue
        { 5, 3, 30, 2, 1, 5 }, // white noise over it at 5 dB
        { 2, 10, 25, 3 },      // the second song again
        { 6, 0, 28, 6, 0.95 }, // 5 % slow
    };
    Mix mix = mixOf(pieces);
    std::vector<double> decidedAt;
    std::vector<Stretch> found = tracklistOf(*identifier, mix.samples, 4096, &decidedAt);
    // Followed live, each stretch is out well within a minute of its end
    // (all but the last, which only the end of the recording decides).
    ASSERT_FALSE(decidedAt.empty());
    for (size_t k = 0; k < decidedAt.size(); ++k)
        EXPECT_LT(decidedAt[k] - found[k].endSeconds, 50) << k;
    // Fed in other pieces (as a pipe delivers them), the stream gives the same list.
    for (size_t piece : { size_t(777), size_t(100000) }) {
        std::vector<Stretch> again = tracklistOf(*identifier, mix.samples, piece);
        EXPECT_EQ(describe(again), describe(found)) << "in pieces of " << piece;
    }
    std::vector<Stretch> named;
    for (const Stretch& s : found)
        if (s.known)
            named.push_back(s);
    std::vector<size_t> expected;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].seed >= 1 && pieces[i].seed <= SONGS)
            expected.push_back(i);
    ASSERT_EQ(named.size(), expected.size()) << describe(found);
    for (size_t k = 0; k < expected.size(); ++k) {
        const size_t i = expected[k];
        EXPECT_EQ(named[k].song.id, int64_t(pieces[i].seed)) << k << "\n" << describe(found);
        EXPECT_NEAR(named[k].startSeconds, mix.starts[i], BOUNDARY_SLACK) << k << "\n" << describe(found);
        EXPECT_NEAR(named[k].endSeconds, mix.starts[i + 1], BOUNDARY_SLACK) << k << "\n" << describe(found);
        EXPECT_NEAR(named[k].speed, pieces[i].speed, 0.011) << k;
        EXPECT_TRUE(identifier->isAnswer(named[k].score)) << k << ": score " << named[k].score;
    }
    // The stretches cover the recording, one after the other.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().startSeconds, 0);
    EXPECT_DOUBLE_EQ(found.back().endSeconds, double(mix.samples.size()) / SAMPLE_RATE);
    for (size_t k = 1; k < found.size(); ++k)
        EXPECT_EQ(found[k].startSeconds, found[k - 1].endSeconds) << describe(found);
}

// Followed live, in pieces as a pipe delivers them, each song is told as
// playing within 15 s of where the mix starts it (stream time: the samples
// pushed when it is told), and nothing else is told while it plays; music
// the catalogue does not know after a song is told as such as soon.
TEST_F(TracklistTest, ALiveStreamTellsEachSongWithinFifteenSecondsOfItsStart)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        { "cuts and crossfades",
          { { 1, 0, 30 }, { 2, 0, 35 }, { 3, 5, 30, 4 }, { 7, 0, 30, 8 }, { 5, 3, 30, 2 }, { 2, 10, 25, 3 } } },
        { "noise and a song outside the catalogue between songs",
          { { 0, 0, 12 }, { 8, 0, 30 }, { 40, 0, 25, 3 }, { 9, 0, 30, 5 }, { 0, 0, 20 }, { 10, 0, 30 } } },
        { "off speed", { { 4, 0, 35, 0, 1.06 }, { 6, 0, 30, 6, 0.95 } } },
    };
    constexpr double LIMIT = 15;
    for (const Case& c : cases) {
        Mix mix = mixOf(c.pieces);
        Tracklist tracklist(*identifier, TracklistSettings::live());
        std::vector<NowPlaying> told;
        std::vector<double> toldAt;
        const size_t piece = 3000;
        for (size_t at = 0; at < mix.samples.size(); at += piece) {
            const size_t n = std::min(piece, mix.samples.size() - at);
            tracklist.push(mix.samples.data() + at, n);
            for (const NowPlaying& now : tracklist.takeNowPlaying()) {
                told.push_back(now);
                toldAt.push_back(double(at + n) / SAMPLE_RATE);
            }
        }
        std::string lines;
        for (size_t k = 0; k < told.size(); ++k)
            lines += std::to_string(toldAt[k]) + " from " + std::to_string(told[k].startSeconds) + ": "
                + (told[k].known ? std::to_string(told[k].song.id) : "unknown") + "\n";
        // Each line tells what plays where it was judged (heardSeconds): a
        // catalogue song there, or nothing the catalogue knows.
        for (size_t k = 0; k < told.size(); ++k) {
            EXPECT_LE(told[k].heardSeconds, toldAt[k]) << c.what << ", line " << k << "\n" << lines;
            bool right = false;
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                const bool catalogued = c.pieces[i].seed >= 1 && c.pieces[i].seed <= SONGS;
                // Heard from where its crossfade in begins to where its
                // crossfade out ends, give or take the three blocks whose
                // hits a judgement counts.
                const double fadeOut = i + 1 < c.pieces.size() ? c.pieces[i + 1].crossfade / 2 : 0;
                const bool there = mix.starts[i] - c.pieces[i].crossfade / 2 <= told[k].heardSeconds
                    && told[k].heardSeconds < mix.starts[i + 1] + fadeOut + 3;
                const bool named
                    = told[k].known ? catalogued && told[k].song.id == int64_t(c.pieces[i].seed) : !catalogued;
                right = right || (there && named);
            }
            EXPECT_TRUE(right) << c.what << ", line " << k << "\n" << lines;
        }
        // Each catalogue song is told within the limit, and stays told until
        // the next piece starts; so is music the catalogue does not know
        // after a song.
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (c.pieces[i].seed < 1 || c.pieces[i].seed > SONGS) {
                if (i == 0)
                    continue;
                size_t first = told.size();
                for (size_t k = 0; k < told.size() && first == told.size(); ++k)
                    if (!told[k].known && toldAt[k] >= mix.starts[i])
                        first = k;
                ASSERT_LT(first, told.size()) << c.what << ", piece " << i << "\n" << lines;
                EXPECT_LE(toldAt[first] - mix.starts[i], LIMIT) << c.what << ", piece " << i << "\n" << lines;
                continue;
            }
            size_t first = told.size();
            for (size_t k = 0; k < told.size() && first == told.size(); ++k)
                if (told[k].known && told[k].song.id == int64_t(c.pieces[i].seed)
                    && toldAt[k] >= mix.starts[i] - c.pieces[i].crossfade)
                    first = k;
            ASSERT_LT(first, told.size()) << c.what << ", piece " << i << "\n" << lines;
            EXPECT_LE(toldAt[first] - mix.starts[i], LIMIT) << c.what << ", piece " << i << "\n" << lines;
            EXPECT_TRUE(first + 1 == told.size() || toldAt[first + 1] >= mix.starts[i + 1])
                << c.what << ", piece " << i << "\n"
                << lines;
        }
    }
}

// At the live edge a moment of another song inside a song, and a gap of
// 4 s of noise in it, tell nothing new: one line names the song, once.
TEST_F(TracklistTest, ALiveStreamTellsASongOnceThroughAMomentOfAnotherAndAShortGap)
{
    const std::vector<Piece> cases[] = {
        { { 1, 0, 15 }, { 3, 10, 2 }, { 1, 17, 15 } },
        { { 1, 0, 14 }, { 0, 0, 4 }, { 1, 18, 14 } },
    };
    for (const std::vector<Piece>& pieces : cases) {
        Mix mix = mixOf(pieces);
        Tracklist tracklist(*identifier, TracklistSettings::live());
        std::vector<NowPlaying> told;
        for (size_t at = 0; at < mix.samples.size(); at += 3000) {
            tracklist.push(mix.samples.data() + at, std::min<size_t>(3000, mix.samples.size() - at));
            for (const NowPlaying& now : tracklist.takeNowPlaying())
                told.push_back(now);
        }
        ASSERT_EQ(told.size(), 1u) << pieces[1].seed;
        EXPECT_TRUE(told[0].known);
        EXPECT_EQ(told[0].song.id, 1);
    }
}

// What a mix must come out as: a song's seed (0: nothing known) from where
// one piece starts to where another starts.
struct Expected {
    uint32_t seed;
    size_t fromPiece;
    size_t toPiece; // the piece where the stretch ends (pieces.size(): the end)
};

void expectStretches(const std::vector<Stretch>& found, const Mix& mix, const std::vector<Expected>& expected,
                     double slack, const std::string& what)
{
    ASSERT_EQ(found.size(), expected.size()) << what << "\n" << describe(found);
    for (size_t k = 0; k < expected.size(); ++k) {
        const Expected& e = expected[k];
        EXPECT_EQ(found[k].known, e.seed != 0) << what << ", stretch " << k << "\n" << describe(found);
        if (e.seed != 0) {
            EXPECT_EQ(found[k].song.id, int64_t(e.seed)) << what << ", stretch " << k << "\n" << describe(found);
        }
        EXPECT_NEAR(found[k].startSeconds, mix.starts[e.fromPiece], k == 0 ? 0 : slack)
            << what << ", stretch " << k << "\n"
            << describe(found);
        EXPECT_NEAR(found[k].endSeconds, mix.starts[e.toPiece], k + 1 == expected.size() ? 0 : slack)
            << what << ", stretch " << k << "\n"
            << describe(found);
    }
}

// Short mixes, each showing one of the rules that decide which song holds a
// second: a song keeps its stretch through a short gap but not a long one, a
// song heard for a moment inside another takes nothing, a cut and a
// crossfade put the boundary where the mix changes songs, and music the
// catalogue does not know is one unknown stretch however it changes.
TEST_F(TracklistTest, ShortMixesFollowTheGapPresenceAndBoundaryRules)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        { "a cut", { { 1, 0, 20 }, { 2, 0, 20 } }, { { 1, 0, 1 }, { 2, 1, 2 } } },
        { "a crossfade of 6 s", { { 1, 0, 22 }, { 2, 0, 22, 6 } }, { { 1, 0, 1 }, { 2, 1, 2 } } },
        // Noise in place of the music for 4 s, the song going on after it
        // where it would be.
        { "a gap of 4 s", { { 1, 0, 14 }, { 0, 0, 4 }, { 1, 18, 14 } }, { { 1, 0, 3 } } },
        // About the longest gap a song is kept through: it plays in no block
        // for six blocks (a block's presence counts the blocks beside it).
        { "a gap of 8.5 s", { { 1, 0, 14 }, { 0, 0, 8.5 }, { 1, 22.5, 14 } }, { { 1, 0, 3 } } },
        { "a gap of 12 s", { { 1, 0, 14 }, { 0, 0, 12 }, { 1, 26, 14 } }, { { 1, 0, 1 }, { 0, 1, 2 }, { 1, 2, 3 } } },
        // Two seconds of another song inside the first: the first plays on.
        { "a moment of another song", { { 1, 0, 15 }, { 3, 10, 2 }, { 1, 17, 15 } }, { { 1, 0, 3 } } },
        // A song that comes in 4 s before the end is named from the blocks
        // that are left, all of which hold it.
        { "a song in the last 4 s", { { 1, 0, 20 }, { 2, 0, 4 } }, { { 1, 0, 1 }, { 2, 1, 2 } } },
        { "a song outside the catalogue, then two more",
          { { 40, 0, 16 }, { 41, 0, 16 }, { 2, 0, 20 } },
          { { 0, 0, 2 }, { 2, 2, 3 } } },
        // Another song matches a moment of this one 6 s before the end,
        // where no blocks after the crossfade's length are left to show
        // that this one plays on.
        { "noise, then a song to the end", { { 0, 0, 10 }, { 5, 0, 20 } }, { { 0, 0, 1 }, { 5, 1, 2 } } },
    };
    for (const Case& c : cases) {
        Mix mix = mixOf(c.pieces);
        expectStretches(tracklistOf(*identifier, mix.samples, 8000), mix, c.expected, 1.5, c.what);
    }
}

// One row per piece played: a second or two where no song is named is not
// a row of its own. Before the first song (a second and a half of noise)
// it is the first song's; where a song played a little fast loses its hits
// just before the next one comes in, it is the end of the song before.
TEST_F(TracklistTest, ASecondOrTwoWhereNoSongIsNamedIsNoRow)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        { "noise before the first song",
          { { 0, 0, 1.5 }, { 1, 7, 20 }, { 2, 0, 20, 3 } },
          { { 1, 0, 2 }, { 2, 2, 3 } } },
        { "a song played fast, then a near cut",
          { { 5, 13, 18, 0, 1.01 }, { 10, 11, 18, 1 }, { 11, 4, 18 } },
          { { 5, 0, 1 }, { 10, 1, 2 }, { 11, 2, 3 } } },
    };
    for (const Case& c : cases) {
        Mix mix = mixOf(c.pieces);
        expectStretches(tracklistOf(*identifier, mix.samples, 8000), mix, c.expected, 1.5, c.what);
    }
}

// The gap a song is kept through is a setting: the 8.5 s gap that six
// blocks bridge splits the song in three when five is all it may be.
TEST_F(TracklistTest, TheGapASongIsKeptThroughIsASetting)
{
    Mix mix = mixOf({ { 1, 0, 14 }, { 0, 0, 8.5 }, { 1, 22.5, 14 } });
    for (int64_t gapBlocks : { int64_t(6), int64_t(5) }) {
        TracklistSettings settings;
        settings.gapBlocks = gapBlocks;
        Tracklist tracklist(*identifier, settings);
        tracklist.push(mix.samples.data(), mix.samples.size());
        tracklist.finish();
        const std::vector<Expected> expected = gapBlocks == TracklistSettings().gapBlocks
            ? std::vector<Expected> { { 1, 0, 3 } }
            : std::vector<Expected> { { 1, 0, 1 }, { 0, 1, 2 }, { 1, 2, 3 } };
        expectStretches(tracklist.takeDecided(), mix, expected, 1.5, std::to_string(gapBlocks) + " blocks");
    }
}

// A song removed from the catalogue after the index was mapped is not named:
// where it plays is unknown, one stretch with the unknown music around it.
TEST(TracklistCatalogueTest, ASongTheCatalogueNoLongerShowsIsPartOfOneUnknownStretch)
{
    const std::string folder = testing_support::temporaryFolder("tracklist-removed");
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(folder, false, catalogue), RESULT_OK);
    IndexReport report;
    Indexer(*catalogue, 2).indexDemo(3, 20, report);
    ASSERT_EQ(report.indexed, 3);
    std::unique_ptr<Identifier> identifier;
    // The first start writes the index file, the second maps it and reads
    // each song's details from the catalogue when it names it.
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    std::vector<SongInfo> songs;
    ASSERT_EQ(catalogue->list(songs), RESULT_OK);
    const std::string removedTitle = DemoSynthesiser::song(2, 1).title;
    for (const SongInfo& song : songs) {
        if (song.title == removedTitle) {
            ASSERT_EQ(catalogue->remove(song.id), RESULT_OK);
        }
    }

    const std::vector<Piece> pieces = { { 40, 0, 12 }, { 2, 0, 20 }, { 41, 0, 12 }, { 3, 0, 20 } };
    Mix mix = mixOf(pieces);
    std::vector<Stretch> found = tracklistOf(*identifier, mix.samples, 8000);
    ASSERT_EQ(found.size(), 2u) << describe(found);
    EXPECT_FALSE(found[0].known) << describe(found);
    EXPECT_NEAR(found[0].endSeconds, mix.starts[3], 1.5) << describe(found);
    EXPECT_TRUE(found[1].known);
    EXPECT_EQ(found[1].song.title, DemoSynthesiser::song(3, 1).title);
    identifier.reset();
    catalogue.reset();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace idserver
