// The index and the matcher alone, on landmarks made up by hand: what a song
// piles up at one offset must win over what chance spreads out, whatever the
// order of the songs and the postings.
#include "match/Matcher.h"
#include "TestSupport.h"
#include "index/HashIndex.h"
#include "index/QueryLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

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

// A query's look-up reads each distinct hash once, hands every one of its
// postings to all of the query's landmarks of that hash, and reads nothing
// of the hashes the caller leaves out.
TEST(QueryLookupTest, EachHashIsReadOnceForAllTheLandmarksThatHoldIt)
{
    HashIndex index;
    index.add(0, { { 7, 10 }, { 9, 11 }, { 7, 40 } });
    index.add(1, { { 7, 5 }, { 3, 6 } });
    index.finish();
    // Hash 7 three times (out of order), 3 once, 4 not in the index.
    const QueryLookup lookup({ { 7, 2 }, { 3, 1 }, { 4, 0 }, { 7, 0 }, { 7, 1 } });
    EXPECT_EQ(lookup.hitCount(index), 3u * 3 + 1);

    struct Case {
        const char* what;
        std::function<bool(uint32_t)> keep;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> hits; // hash, song, frame, query frame
        int postingsRead;
    };
    const Case cases[] = {
        { "every hash",
          [](uint32_t) { return true; },
          { { 3, 1, 6, 1 },
            { 7, 0, 10, 0 },
            { 7, 0, 10, 1 },
            { 7, 0, 10, 2 },
            { 7, 0, 40, 0 },
            { 7, 0, 40, 1 },
            { 7, 0, 40, 2 },
            { 7, 1, 5, 0 },
            { 7, 1, 5, 1 },
            { 7, 1, 5, 2 } },
          4 },
        { "hash 7 left out", [](uint32_t hash) { return hash != 7; }, { { 3, 1, 6, 1 } }, 1 },
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> hits;
        int postingsRead = 0;
        lookup.forEachHit(index, c.keep, [&](uint32_t song, uint32_t frame, size_t first, size_t end) {
            const uint32_t hash = lookup.byHash()[first].hash;
            ++postingsRead;
            for (size_t k = first; k < end; ++k) {
                EXPECT_EQ(lookup.byHash()[k].hash, hash);
                hits.emplace_back(hash, song, frame, lookup.byHash()[k].frame);
            }
        });
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(hits, c.hits) << c.what;
        EXPECT_EQ(postingsRead, c.postingsRead) << c.what;
    }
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

// More songs than the first stage hands on: 600 made-up songs each draw 30
// votes in one coarse stretch (at offsets two frames apart, so that no offset
// gathers more than two), and the query's own song draws 40 at one offset,
// half of them a frame later, where the next stretch begins. Its votes over
// two neighbouring stretches put it among the candidates, and its offset
// then names it.
TEST(MatcherTest, TheFirstStageKeepsASongWhoseVotesFallInTwoStretches)
{
    const uint32_t cell = 1u << Matcher::COARSE_SHIFT;
    const uint32_t hashes = 40;
    std::vector<Landmark> query;
    for (uint32_t i = 0; i < hashes; ++i)
        query.push_back({ 1000 + i, i });
    // Offsets are biased by the query's last frame and one before they are
    // grouped: the song's offset is the last of a stretch.
    const uint32_t bias = hashes;
    const uint32_t offset = 3 * cell - 1 - bias;
    const uint32_t decoyOffset = 5 * cell - bias;
    const uint32_t decoys = uint32_t(Matcher::CANDIDATES) + 88;
    std::vector<Landmark> song, decoy;
    for (uint32_t i = 0; i < hashes; ++i)
        song.push_back({ query[i].hash, query[i].frame + offset + i % 2 });
    for (uint32_t i = 0; i < 30; ++i)
        decoy.push_back({ query[i].hash, query[i].frame + decoyOffset + 2 * i });
    // The song's number is among the decoys', so that no draw favours it.
    const uint32_t number = decoys / 2;
    HashIndex index;
    for (uint32_t s = 0; s <= decoys; ++s)
        index.add(s, s == number ? song : decoy);
    index.finish();

    MatchResult result = Matcher(index).match(query);
    ASSERT_TRUE(result.hasCandidate);
    EXPECT_EQ(result.song, number);
    EXPECT_EQ(result.count, int(hashes));
    EXPECT_EQ(result.offsetFrames, int32_t(offset));
    EXPECT_LE(result.background, 3);
}

// More songs than the first stage hands on, all holding the query's crowded
// hashes. A decoy holds them alone, lined up at one offset; the query's own
// song holds them lined up too, and its own hashes besides; every other
// song holds one of a few weak hashes of the query. With the crowded groups
// left out of the votes the decoy draws none and is no candidate, while the
// song's count, read for the candidates, still has every hash.
TEST(MatcherTest, CrowdedGroupsCountForTheCandidatesButChooseNone)
{
    const uint32_t own = 15, crowded = 20, weak = 5;
    const uint32_t others = uint32_t(Matcher::CANDIDATES) + 88;
    std::vector<Landmark> query, song, decoy;
    for (uint32_t i = 0; i < own; ++i) {
        query.push_back({ 5000 + i, i });
        song.push_back({ 5000 + i, i + 300 });
    }
    for (uint32_t i = 0; i < crowded; ++i) {
        query.push_back({ 9000 + i, own + i });
        song.push_back({ 9000 + i, own + i + 300 });
        decoy.push_back({ 9000 + i, own + i + 700 });
    }
    for (uint32_t i = 0; i < weak; ++i)
        query.push_back({ 7000 + i, own + crowded + i });
    HashIndex index;
    index.add(0, song);
    index.add(1, decoy);
    // The others' crowded hashes at frames that line up with nothing.
    for (uint32_t s = 2; s < 2 + others; ++s) {
        std::vector<Landmark> filler { { 7000 + s % weak, 40 * s } };
        for (uint32_t i = 0; i < crowded; ++i)
            filler.push_back({ 9000 + i, 40 * s + 1 + 13 * i * i });
        index.add(s, filler);
    }
    index.finish();
    const size_t crowdedGroup = others + 2, weakGroup = others / weak + 1;

    struct Case {
        size_t cap;
        bool decoyIsCandidate;
    };
    const Case cases[] = {
        { SIZE_MAX, true },
        { crowdedGroup, true }, // the crowded groups hold exactly this many
        { crowdedGroup - 1, false },
        { weakGroup, false }, // the weak groups still vote
    };
    const SegmentedIndex view(index);
    for (const Case& c : cases) {
        MatchResult result = Matcher(view, c.cap).match(query);
        ASSERT_TRUE(result.hasCandidate) << "cap " << c.cap;
        EXPECT_EQ(result.song, 0u) << "cap " << c.cap;
        EXPECT_EQ(result.count, int(own + crowded)) << "cap " << c.cap;
        EXPECT_EQ(result.offsetFrames, 300) << "cap " << c.cap;
        auto decoyFound = std::find_if(result.candidates.begin(), result.candidates.end(),
                                       [](const MatchCandidate& m) { return m.song == 1; });
        EXPECT_EQ(decoyFound != result.candidates.end(), c.decoyIsCandidate) << "cap " << c.cap;
        if (decoyFound != result.candidates.end()) {
            EXPECT_EQ(decoyFound->count, int(crowded)) << "cap " << c.cap;
        }
    }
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
