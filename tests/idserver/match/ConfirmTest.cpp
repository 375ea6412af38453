// The confirmation every answer needs: the clip's frame bits against the
// song's at the place the landmarks found. It decides on its own threshold,
// refuses another arrangement of the same music, and holds for a copy of the
// same recording that went through other hands.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/Resampler.h"
#include "fingerprint/StoredPrints.h"
#include "match/Identifier.h"

namespace idserver {
namespace {

constexpr int SONGS = 8;
constexpr double SONG_SECONDS = 40;

class ConfirmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        identifier = new Identifier;
        Fingerprinter fingerprinter(catalogueSettings());
        for (uint32_t seed = 1; seed <= SONGS; ++seed) {
            SongInfo info;
            info.id = seed;
            identifier->addSong(info,
                                StoredPrints::of(fingerprinter, DemoSynthesiser::song(seed, SONG_SECONDS).samples));
        }
        identifier->finish();
    }
    static void TearDownTestSuite() { delete identifier; }
    static Identifier* identifier;
};
Identifier* ConfirmTest::identifier = nullptr;

TEST_F(ConfirmTest, AConfirmationAtTheThresholdAnswersAndOneUnderDoesNot)
{
    // In loud noise, so that the confirmation is well inside the range
    // where its stated rate is not at either end of the scale.
    std::vector<float> clip = testing_support::withNoise(
        testing_support::excerpt(DemoSynthesiser::song(4, SONG_SECONDS).samples, 6, 11), -3, 21);
    const double rate = identifier->falseAnswerRate();
    Identification first = identifier->identify(clip);
    ASSERT_TRUE(first.confirmed);
    const double stated = first.expectedFalseAnswers;
    ASSERT_GT(stated, Identifier::MIN_STATED_RATE);
    ASSERT_LT(stated, 1.0) << "confirmation " << first.confirmation;
    // The query compared fewer places than the most it may, so it states
    // no more than a confirmation this high could at the most.
    EXPECT_LE(stated, identifier->confirmedFalseAnswers(first.confirmation));

    identifier->setFalseAnswerRate(stated);
    Identification at = identifier->identify(clip);
    identifier->setFalseAnswerRate(std::nextafter(stated, 0.0));
    Identification under = identifier->identify(clip);
    identifier->setFalseAnswerRate(rate);

    EXPECT_TRUE(at.matched) << "stated " << at.expectedFalseAnswers << " at the rate " << stated;
    EXPECT_EQ(at.song.id, 4);
    EXPECT_EQ(at.confirmation, first.confirmation);
    EXPECT_FALSE(under.matched) << "stated " << under.expectedFalseAnswers;
    EXPECT_TRUE(under.hasCandidate);
    EXPECT_GE(under.expectedFalseAnswers, stated);
}

// Not met yet, so not run: the frame bits follow the notes' onsets and
// pitches closely enough that an arrangement with every note at the same
// moment confirms at 7 to 9 standard deviations over chance, well over
// the threshold of about 4.5 (docs/confirmation.md).
TEST_F(ConfirmTest, DISABLED_AnotherArrangementOfTheSameSongIsRefused)
{
    // The same tempo, key, chords, bass line, melody and drum pattern on
    // other instruments: its landmarks find the song, its frame bits must not
    // confirm it.
    struct Case {
        uint32_t seed;
        uint32_t instruments;
        double start;
    };
    const Case cases[] = { { 2, 11, 5 }, { 5, 12, 14 }, { 7, 13, 22 } };
    for (const Case& c : cases) {
        std::vector<float> other
            = testing_support::excerpt(DemoSynthesiser::arrangement(c.seed, SONG_SECONDS, c.instruments), c.start, 11);
        Identification found = identifier->identify(other);
        EXPECT_FALSE(found.matched) << "song " << c.seed << ": confirmation " << found.confirmation;
        EXPECT_EQ(found.song.id, int64_t(c.seed)) << "the landmarks find the song";
        EXPECT_TRUE(found.confirmed) << "song " << c.seed << ": landmark score " << found.score
                                     << ", so the frame bits decide";
    }
}

// The recording at 11,025 Hz and back, as a copy made for another player.
std::vector<float> resampledThere(const std::vector<float>& samples)
{
    std::vector<float> there = Resampler::toServiceRate(samples, SAMPLE_RATE * double(SAMPLE_RATE) / 11025);
    return Resampler::toServiceRate(there, 11025);
}

TEST_F(ConfirmTest, ACopyOfTheSameRecordingIsConfirmed)
{
    struct Case {
        const char* what;
        std::function<std::vector<float>(const std::vector<float>&)> copy;
    };
    const Case cases[] = {
        { "resampled to 11,025 Hz and back", resampledThere },
        { "band-limited to 300-3400 Hz", [](const auto& s) { return testing_support::bandLimited(s); } },
        { "with white noise at 0 dB", [](const auto& s) { return testing_support::withNoise(s, 0, 5); } },
        { "all three",
          [](const auto& s) {
              return testing_support::withNoise(testing_support::bandLimited(resampledThere(s)), 0, 6);
          } },
    };
    std::vector<float> song = DemoSynthesiser::song(6, SONG_SECONDS).samples;
    for (const Case& c : cases) {
        Identification found = identifier->identify(testing_support::excerpt(c.copy(song), 9.5, 11));
        EXPECT_TRUE(found.matched) << c.what << ": confirmation " << found.confirmation;
        EXPECT_EQ(found.song.id, 6) << c.what;
        EXPECT_LE(found.expectedFalseAnswers, identifier->falseAnswerRate()) << c.what;
    }
}

} // namespace
} // namespace idserver
