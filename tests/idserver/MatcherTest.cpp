// The index and the matcher alone, on landmarks made up by hand: what a song
// piles up at one offset must win over what chance spreads out, whatever the
// order of the songs and the postings.
#include "match/Matcher.h"
#include "TestSupport.h"
#include "index/HashIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace idserver {
namespace {

// A song of `count` landmarks with hashes drawn from `seed`, one every frame
// from `firstFrame` on.
std::vector<Landmark> madeUpSong(uint32_t seed, size_t count, uint32_t firstFrame = 0)
{
    std::mt19937 random(seed);
    std::vector<Landmark> landmarks;
    for (size_t i = 0; i < count; ++i)
        landmarks.push_back({ uint32_t(random()) & ((1u << HASH_BITS) - 1), firstFrame + uint32_t(i) });
    return landmarks;
}

// `count` landmarks of `song` from landmark `from` on, shifted to start at query frame 0.
std::vector<Landmark> clipOf(const std::vector<Landmark>& song, size_t from, size_t count)
{
    std::vector<Landmark> clip(song.begin() + long(from), song.begin() + long(from + count));
    for (Landmark& l : clip)
        l.frame -= song[from].frame;
    return clip;
}

TEST(HashIndexTest, LooksUpEveryPostingOfAHashAndNothingElse)
{
    HashIndex index;
    index.add(0, { { 7, 10 }, { 9, 11 }, { 7, 40 } });
    index.add(1, { { 7, 5 }, { 3, 6 } });
    index.finish();
    EXPECT_EQ(index.songCount(), 2u);
    EXPECT_EQ(index.postingCount(), 5u);
    EXPECT_EQ(index.maxFrame(), 40u);

    struct Case {
        uint32_t hash;
        std::vector<std::pair<uint32_t, uint32_t>> postings; // (song, frame), in any order
    };
    const Case cases[] = {
        { 7, { { 0, 10 }, { 0, 40 }, { 1, 5 } } },
        { 9, { { 0, 11 } } },
        { 3, { { 1, 6 } } },
        { 4, {} },                     // never added
        { (1u << HASH_BITS) - 1, {} }, // the last hash there is
    };
    for (const Case& c : cases) {
        HashIndex::Range range = index.lookup(c.hash);
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const Posting* p = range.begin; p != range.end; ++p)
            found.emplace_back(p->song, p->frame);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.postings) << "hash " << c.hash;
        EXPECT_EQ(index.postingsOf(c.hash), c.postings.size()) << "hash " << c.hash;
    }
    // A query's own index, as a catalogue that answers lookups gives it.
    HashIndex sparse;
    sparse.adoptSparse({ 3, 7 }, { 0, 1, 4 }, { { 1, 6 }, { 0, 10 }, { 0, 40 }, { 1, 5 } }, 2);
    for (const Case& c : cases)
        EXPECT_EQ(sparse.postingsOf(c.hash), c.hash == 9 ? 0u : c.postings.size()) << "hash " << c.hash;
}

TEST(HashIndexTest, AMappedFileAnswersAsTheIndexItWasWrittenFrom)
{
    const std::string folder = testing_support::temporaryFolder("hash-index");
    HashIndex built;
    const std::vector<Landmark> song = madeUpSong(1, 300);
    built.add(0, song);
    built.add(1, madeUpSong(2, 300));
    built.finish();
    ASSERT_EQ(built.writeFile(folder + "/catalogue.index", 5, { 11, 12 }), RESULT_OK);

    HashIndex mapped;
    std::vector<int64_t> ids;
    EXPECT_EQ(mapped.mapFile(folder + "/catalogue.index", 6, ids), RESULT_NOT_FOUND) << "another generation";
    ASSERT_EQ(mapped.mapFile(folder + "/catalogue.index", 5, ids), RESULT_OK);
    EXPECT_EQ(ids, (std::vector<int64_t> { 11, 12 }));
    EXPECT_EQ(mapped.postingCount(), built.postingCount());
    for (const Landmark& l : song) {
        HashIndex::Range a = built.lookup(l.hash), b = mapped.lookup(l.hash);
        ASSERT_EQ(a.end - a.begin, b.end - b.begin);
        for (long i = 0; i < a.end - a.begin; ++i) {
            EXPECT_EQ(a.begin[i].song, b.begin[i].song);
            EXPECT_EQ(a.begin[i].frame, b.begin[i].frame);
        }
    }
}

// Twenty songs; the query is a stretch of one of them, with a share of its
// landmarks replaced by landmarks of a song that is not in the index.
TEST(MatcherTest, TheSongAQueryWasCutFromWinsAtItsOffset)
{
    HashIndex index;
    std::vector<std::vector<Landmark>> songs;
    for (uint32_t s = 0; s < 20; ++s) {
        songs.push_back(madeUpSong(100 + s, 2000));
        index.add(s, songs.back());
    }
    index.finish();
    Matcher matcher(index);

    struct Case {
        uint32_t song;
        size_t from;
        double foreignShare; // the share of the query's landmarks that are not the song's
    };
    const Case cases[] = { { 0, 0, 0.0 }, { 7, 500, 0.5 }, { 19, 1600, 0.9 } };
    const std::vector<Landmark> foreign = madeUpSong(999, 2000);
    for (const Case& c : cases) {
        std::vector<Landmark> query = clipOf(songs[c.song], c.from, 350);
        for (size_t i = 0; i < query.size(); ++i) {
            if (double(i % 10) < c.foreignShare * 10)
                query[i].hash = foreign[i].hash;
        }
        MatchResult result = matcher.match(query);
        ASSERT_TRUE(result.hasCandidate) << "song " << c.song;
        EXPECT_EQ(result.song, c.song);
        EXPECT_EQ(result.offsetFrames, int32_t(c.from));
        ASSERT_FALSE(result.candidates.empty());
        EXPECT_EQ(result.candidates.front().song, c.song);
        EXPECT_LE(result.candidates.size(), Matcher::SHORTLIST);
        // What survived of the song lines up; chance gives the others next to nothing.
        EXPECT_GE(result.count, int(350 * (1 - c.foreignShare)) - 1);
        EXPECT_LT(result.background, 10);
    }
}

TEST(MatcherTest, AQueryOfNoSongOfTheIndexPilesUpNowhere)
{
    HashIndex index;
    for (uint32_t s = 0; s < 20; ++s)
        index.add(s, madeUpSong(100 + s, 2000));
    index.finish();
    MatchResult result = Matcher(index).match(madeUpSong(555, 350));
    EXPECT_LT(result.count, 10);
    EXPECT_TRUE(Matcher(index).match({}).candidates.empty());
}

// The matcher skips the songs whose coarse votes cannot reach the shortlist
// and reads a hash the query holds several times once; what it names must be
// what counting every offset of every song gives. Hashes from a small set
// make many songs share them, so counts draw and the order of draws shows.
// Songs that start late in their recordings, too: offsets past 65,535
// frames (35 minutes) are counted in wider bins, and past 2^25 frames (12
// days) sixty songs' numbers and offsets no longer fit a 32-bit hit.
class MatcherBruteForceTest : public testing::TestWithParam<uint32_t> { };

TEST_P(MatcherBruteForceTest, NamesWhatCountingEveryOffsetOfEverySongNames)
{
    const uint32_t firstFrame = GetParam();
    std::mt19937 random(42);
    auto madeUp = [&](size_t count, uint32_t hashes, uint32_t from) {
        std::vector<Landmark> landmarks;
        for (size_t i = 0; i < count; ++i)
            landmarks.push_back({ uint32_t(random() % hashes), from + uint32_t(i / 3) });
        return landmarks;
    };
    HashIndex index;
    std::vector<std::vector<Landmark>> songs;
    for (uint32_t s = 0; s < 60; ++s) {
        songs.push_back(madeUp(600 + 7 * s, 300, firstFrame));
        index.add(s, songs.back());
    }
    index.finish();

    struct Case {
        const char* name;
        std::vector<Landmark> query;
    };
    std::vector<Landmark> cut = clipOf(songs[31], 90, 120);
    for (size_t i = 0; i < cut.size(); i += 2) // repeated hashes, at other frames
        cut.push_back({ cut[i].hash, cut[i].frame + 5 });
    const Case cases[] = { { "noise of the shared hashes", madeUp(200, 300, 0) },
                           { "a song's stretch with repeated hashes", cut },
                           { "one landmark", { { songs[3][0].hash, 0 } } } };
    for (const Case& c : cases) {
        // Every song's offsets counted, each with the offsets on either side.
        std::vector<MatchCandidate> expected;
        for (uint32_t s = 0; s < songs.size(); ++s) {
            std::map<int32_t, int> counts;
            for (const Landmark& q : c.query)
                for (const Landmark& l : songs[s])
                    if (l.hash == q.hash)
                        ++counts[int32_t(l.frame) - int32_t(q.frame)];
            MatchCandidate top { s, 0, 0 };
            for (const auto& [offset, count] : counts) {
                int window = count + (counts.count(offset - 1) ? counts[offset - 1] : 0)
                    + (counts.count(offset + 1) ? counts[offset + 1] : 0);
                if (window > top.count)
                    top = { s, offset, window };
            }
            if (!counts.empty())
                expected.push_back(top);
        }
        std::sort(expected.begin(), expected.end(), [](const MatchCandidate& a, const MatchCandidate& b) {
            return a.count != b.count ? a.count > b.count : a.song < b.song;
        });
        expected.resize(std::min(expected.size(), Matcher::SHORTLIST));

        MatchResult result = Matcher(index).match(c.query);
        ASSERT_EQ(result.candidates.size(), expected.size()) << c.name;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(result.candidates[i].song, expected[i].song) << c.name << ", place " << i;
            EXPECT_EQ(result.candidates[i].count, expected[i].count) << c.name << ", place " << i;
            EXPECT_EQ(result.candidates[i].offsetFrames, expected[i].offsetFrames) << c.name << ", place " << i;
        }
        ASSERT_TRUE(result.hasCandidate) << c.name;
        EXPECT_EQ(result.song, expected[0].song) << c.name;
        EXPECT_EQ(result.background, expected.size() > 1 ? expected[1].count : 0) << c.name;
        EXPECT_EQ(result.score, result.count - result.background) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, MatcherBruteForceTest, testing::Values(0u, 70000u, 1u << 25));

} // namespace
} // namespace idserver
