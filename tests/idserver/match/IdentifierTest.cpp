// The whole pipeline on synthesised songs: clips as a phone near a speaker
// would hear them must find their song at the right place; clips of songs
// outside the catalogue and silence must find nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/LandmarkHasher.h"
#include "match/Identifier.h"

namespace idserver {
namespace {

constexpr int SONGS = 12;
constexpr double SONG_SECONDS = 40;

class IdentifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        identifier = new Identifier;
        Fingerprinter fingerprinter(catalogueSettings());
        for (uint32_t seed = 1; seed <= SONGS; ++seed) {
            SongInfo info;
            info.id = seed;
            info.title = DemoSynthesiser::song(seed, 1).title;
            identifier->addSong(info,
                                StoredPrints::of(fingerprinter, DemoSynthesiser::song(seed, SONG_SECONDS).samples));
        }
        identifier->finish();
    }
    static void TearDownTestSuite() { delete identifier; }
    static Identifier* identifier;
};
Identifier* IdentifierTest::identifier = nullptr;

std::vector<float> scaled(std::vector<float> samples, float gain)
{
    for (float& v : samples)
        v *= gain;
    return samples;
}

TEST_F(IdentifierTest, FindsTheSongAndOffsetOfDegradedClips)
{
    struct Case {
        const char* what;
        uint32_t seed;
        double start;
        std::function<std::vector<float>(const std::vector<float>&)> degrade;
        // A clip at the wrong speed may still lock on to a repeat of the same
        // section of these looping songs; then only the song is certain.
        bool offsetCertain = true;
    };
    using testing_support::withNoise;
    const Case cases[] = {
        { "clean", 3, 7.3, [](const auto& c) { return c; } },
        { "white noise at 5 dB", 5, 12.0, [](const auto& c) { return withNoise(c, 5, 1); } },
        { "white noise at 0 dB", 8, 20.5, [](const auto& c) { return withNoise(c, 0, 2); } },
        { "quiet (-30 dB) with noise at 10 dB", 11, 3.2,
          [](const auto& c) { return withNoise(scaled(c, 0.03f), 10, 3); } },
        { "phone band 300-3400 Hz", 2, 15.0, [](const auto& c) { return testing_support::bandLimited(c); } },
        { "played 2% fast", 9, 10.0, [](const auto& c) { return Fingerprinter::unstretch(c, 1.0 / 1.02); }, false },
    };
    for (const Case& c : cases) {
        std::vector<float> song = DemoSynthesiser::song(c.seed, SONG_SECONDS).samples;
        Identification found = identifier->identify(c.degrade(testing_support::excerpt(song, c.start, 11)));
        EXPECT_TRUE(found.matched) << c.what << ": score " << found.score;
        EXPECT_EQ(found.song.id, int64_t(c.seed)) << c.what;
        if (c.offsetCertain) {
            EXPECT_NEAR(found.offsetSeconds, c.start, 0.1) << c.what;
        }
    }
}

// Music the catalogue has never heard: random tones of random lengths over a
// soft noise bed, made here rather than by the demo synthesiser, whose songs
// share bass lines and drum patterns so closely that a few in a hundred are
// taken for one another (the benchmark reports how often).
std::vector<float> unknownMusic(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> out(11 * SAMPLE_RATE, 0.0f);
    size_t at = 0;
    while (at < out.size()) {
        size_t length = size_t((0.1 + 0.5 * unit(random)) * SAMPLE_RATE);
        double hz = 110.0 * std::pow(2.0, 4.5 * unit(random));
        for (size_t i = 0; i < length && at + i < out.size(); ++i) {
            double t = double(i) / SAMPLE_RATE;
            out[at + i]
                += float(0.3 * std::exp(-3 * t) * (std::sin(2 * M_PI * hz * t) + 0.4 * std::sin(4 * M_PI * hz * t)));
        }
        at += length;
    }
    return testing_support::withNoise(out, 20, seed + 1);
}

TEST_F(IdentifierTest, UnknownMusicNoiseAndSilenceFindNothing)
{
    for (uint32_t seed : { 101u, 202u, 303u }) {
        Identification found = identifier->identify(unknownMusic(seed));
        EXPECT_FALSE(found.matched) << seed << ": song " << found.song.id << " score " << found.score;
    }
    // A steady hum under loud noise.
    std::vector<float> noise = testing_support::withNoise(std::vector<float>(11 * SAMPLE_RATE, 0.1f), -10, 7);
    EXPECT_FALSE(identifier->identify(noise).matched);
    Identification silence = identifier->identify(std::vector<float>(11 * SAMPLE_RATE, 0.0f));
    EXPECT_FALSE(silence.matched);
    EXPECT_FALSE(silence.hasCandidate);
}

TEST_F(IdentifierTest, AScoreMeansAnExpectedRateOfFalseAnswersForThisCatalogue)
{
    // The catalogue's size comes from its songs' peaks: about their length.
    EXPECT_NEAR(identifier->model().catalogueSeconds(), SONGS * SONG_SECONDS, SONGS * 2.5);
    std::vector<float> song = DemoSynthesiser::song(6, SONG_SECONDS).samples;
    Identification found
        = identifier->identify(testing_support::withNoise(testing_support::excerpt(song, 4, 11), 5, 9));
    ASSERT_TRUE(found.matched);
    // The rate an answer states is its confirmation's.
    ASSERT_TRUE(found.confirmed);
    EXPECT_LE(found.expectedFalseAnswers, identifier->confirmedFalseAnswers(found.confirmation));
    EXPECT_LE(found.expectedFalseAnswers, identifier->falseAnswerRate());
    Identification none = identifier->identify(unknownMusic(404));
    EXPECT_GT(none.expectedFalseAnswers, identifier->falseAnswerRate()) << "score " << none.score;
}

// A score exactly at the threshold is an answer; one point under is not.
TEST_F(IdentifierTest, AScoreAtTheThresholdAnswersAndOneUnderDoesNot)
{
    std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(3, SONG_SECONDS).samples, 7.3, 11);
    const int score = identifier->identify(clip).score;
    const double rate = identifier->falseAnswerRate();
    identifier->setMinScore(score);
    Identification at = identifier->identify(clip);
    identifier->setMinScore(score + 1);
    Identification above = identifier->identify(clip);
    identifier->setFalseAnswerRate(rate);
    EXPECT_TRUE(at.matched) << "score " << at.score << " against " << score;
    EXPECT_EQ(at.song.id, 3);
    EXPECT_EQ(above.score, score);
    EXPECT_FALSE(above.matched);
    EXPECT_TRUE(above.hasCandidate);
}

// A clip played 2.5 % fast: speed 1 finds candidates but no answer, and the
// search goes on to the other speeds, where the song is found. Its score is
// what its peaks and landmarks give at that speed, less the penalty for the
// extra chances.
TEST_F(IdentifierTest, AnOffSpeedClipIsSearchedPastSpeedOneAndPaysThePenalty)
{
    const double fast = 1.025;
    std::vector<float> clip = Fingerprinter::unstretch(
        testing_support::excerpt(DemoSynthesiser::song(9, SONG_SECONDS).samples, 10, 11), 1.0 / fast);
    Identification found = identifier->identify(clip);
    ASSERT_FALSE(found.shortlists.empty());
    EXPECT_EQ(found.shortlists[0].speed, 1.0);
    EXPECT_FALSE(found.shortlists[0].songs.empty()) << "speed 1 has candidates";
    EXPECT_TRUE(found.matched) << "score " << found.score;
    EXPECT_EQ(found.song.id, 9);
    ASSERT_EQ(found.speed, 1.02);

    const Identification::Shortlist* pass = nullptr;
    for (const Identification::Shortlist& s : found.shortlists)
        if (s.speed == found.speed)
            pass = &s;
    ASSERT_NE(pass, nullptr);
    auto at = std::find(pass->songs.begin(), pass->songs.end(), 9);
    ASSERT_NE(at, pass->songs.end());
    const size_t k = size_t(at - pass->songs.begin());
    Fingerprinter fingerprinter(querySettings());
    PeakVerifier verifier(fingerprinter.peaks(Fingerprinter::unstretch(clip, found.speed)));
    std::vector<uint32_t> unpacked;
    const int unpenalised = Identifier::peakScore(verifier, identifier->index().songPeaks(9 - 1, unpacked),
                                                  pass->offsetFrames[k], pass->counts[k]);
    EXPECT_EQ(found.score, unpenalised - FalseAnswerModel::OFF_SPEED_PENALTY);
}

// The speeds searched are a setting: searching speed 1 alone, the clip
// played 2.5 % fast is not found, and searching 1.02 alone it is.
TEST_F(IdentifierTest, OnlyTheSpeedsOfItsSettingsAreSearched)
{
    std::vector<float> clip = Fingerprinter::unstretch(
        testing_support::excerpt(DemoSynthesiser::song(9, SONG_SECONDS).samples, 10, 11), 1.0 / 1.025);
    struct Case {
        std::vector<std::vector<double>> groups;
        bool matched;
    } cases[] = {
        { { { 1.0 } }, false },
        { { { 1.02 } }, true },
    };
    for (const Case& c : cases) {
        IdentifierSettings settings;
        settings.speedGroups = c.groups;
        Identifier alone(querySettings(), settings);
        Fingerprinter fingerprinter(catalogueSettings());
        for (uint32_t seed = 1; seed <= SONGS; ++seed) {
            SongInfo info;
            info.id = seed;
            alone.addSong(info, StoredPrints::of(fingerprinter, DemoSynthesiser::song(seed, SONG_SECONDS).samples));
        }
        alone.finish();
        Identification found = alone.identify(clip);
        ASSERT_EQ(found.shortlists.size(), 1u) << c.groups[0][0];
        EXPECT_EQ(found.shortlists[0].speed, c.groups[0][0]);
        EXPECT_EQ(found.matched, c.matched) << c.groups[0][0] << ": score " << found.score;
        if (c.matched) {
            EXPECT_EQ(found.song.id, 9);
        }
    }
}

// Every song of the shortlist is checked peak by peak, not only those with
// the most landmarks. Three made-up songs hold a share of the clip's own
// landmarks twice over (at their frame and the next, so that they count at
// one offset), a fifth more than the real song shares with the clip, among a
// peak at every bin of every frame, so that their peaks line up with the
// clip's no better than chance does.
TEST(IdentifierShortlistTest, EverySongOfTheShortlistIsPeakChecked)
{
    const FingerprintSettings settings = catalogueSettings();
    auto catalogueWith = [&](const std::vector<std::vector<Landmark>>& madeUp) {
        auto identifier = std::make_unique<Identifier>();
        Fingerprinter fingerprinter(settings);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SongInfo info;
            info.id = seed;
            identifier->addSong(info, StoredPrints::of(fingerprinter, DemoSynthesiser::song(seed, 20).samples));
        }
        for (size_t k = 0; k < madeUp.size(); ++k) {
            SongInfo info;
            info.id = int64_t(101 + k);
            // Made of landmarks alone: found, never answered.
            identifier->addSong(info, madeUp[k], {});
        }
        identifier->finish();
        return identifier;
    };
    std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(2, 20).samples, 5, 11);
    const int shared = catalogueWith({})->identify(clip).count;
    const std::vector<Landmark> query = Fingerprinter(querySettings()).landmarks(clip);
    ASSERT_GT(query.size(), size_t(shared));

    const uint32_t at = 100; // where the clip sits in the made-up songs
    std::vector<Landmark> crowded;
    for (size_t i = 0; i < size_t(shared) * 6 / 10; ++i)
        for (uint32_t shift : { 0u, 1u })
            crowded.push_back({ query[i].hash, query[i].frame + at + shift });
    for (uint32_t frame = at; frame < at + query.back().frame + 64; ++frame)
        for (int bin = settings.lowBin; bin <= settings.highBin; ++bin)
            crowded.push_back({ LandmarkHasher::pack(bin, 0, 1), frame });
    std::sort(crowded.begin(), crowded.end(), [](const Landmark& a, const Landmark& b) { return a.frame < b.frame; });
    std::unique_ptr<Identifier> identifier = catalogueWith({ crowded, crowded, crowded });

    Identification found = identifier->identify(clip);
    ASSERT_FALSE(found.shortlists.empty());
    const std::vector<int64_t>& first = found.shortlists[0].songs;
    ASSERT_GE(first.size(), 4u);
    EXPECT_GT(first[0], 100) << "the made-up songs have the most landmarks";
    EXPECT_GT(first[1], 100);
    EXPECT_GT(first[2], 100);
    EXPECT_TRUE(found.matched) << "score " << found.score;
    EXPECT_EQ(found.song.id, 2);
    EXPECT_NEAR(found.offsetSeconds, 5, 0.1);
}

TEST(FalseAnswerModelTest, FewerFalseAnswersForHigherScoresMoreForLargerCatalogues)
{
    const double hour = 3600;
    for (double hours : { 1.0, 100.0, 10000.0 }) {
        FalseAnswerModel model(hours * hour), tenfold(10 * hours * hour);
        double previous = 2;
        for (int score = 0; score <= 400; score += 5) {
            double expected = model.expectedFalseAnswers(score);
            EXPECT_LE(expected, previous) << hours << " h, score " << score;
            EXPECT_LE(expected, 1.0);
            previous = expected;
            // Below the cap, ten times the catalogue is ten times the chances.
            if (tenfold.expectedFalseAnswers(score) < 0.5) {
                EXPECT_NEAR(tenfold.expectedFalseAnswers(score) / expected, 10.0, 1e-6) << hours << " h";
            }
        }
        for (double rate : { 0.1, 0.001, 1e-6 }) {
            int threshold = model.threshold(rate);
            EXPECT_LE(model.expectedFalseAnswers(threshold), rate) << hours << " h, rate " << rate;
            EXPECT_GT(model.expectedFalseAnswers(threshold - 1), rate) << hours << " h, rate " << rate;
            EXPECT_GT(tenfold.threshold(rate), threshold) << "a larger catalogue needs a higher score";
        }
    }
}

TEST(FalseAnswerModelTest, RatesAreSaidAsPeopleSayThem)
{
    const std::pair<double, const char*> cases[] = {
        { 0.001, "1 in 1,000" }, { 1.0 / 40000, "1 in 40,000" },
        { 0.027, "1 in 37" },    { 1.0 / 1234567, "1 in 1,200,000" },
        { 0.5, "1 in 2" },       { 1.0, "1 in 1" },
        { 0.9, "1 in 1" },       { 1e-12, "1 in over 1,000,000,000" },
    };
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(FalseAnswerModel::describe(rate), text) << rate;
}

} // namespace
} // namespace idserver
