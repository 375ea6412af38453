#pragma once

#include <string>

namespace idserver {

// What a score means: how many answers a clip of a song outside the
// catalogue would get by chance, on average, per query, from a catalogue
// holding this much audio.
//
// A clip of a song that is not there is still compared with every song at
// every offset, at speed 1 and at four other speeds; the best of all those
// comparisons is what the landmarks hand to the peak check. The expected
// number of places that reach a score by chance is the number of places
// tried (the catalogue's frames, times the speed passes) times the chance
// that one place reaches it, so this bounds the expected false answers
// however the places depend on one another. Above its usual range the
// chance of one place falls off exponentially with the score: SCALE and
// OFFSET were fitted on clips of songs outside the catalogue (music no
// setting was chosen on) at 9 and 100 hours, taking at each score the size
// where chance answered most often; idserver/README.md, "What a score
// means", has the figures and the check at 1,000 hours.
class FalseAnswerModel {
public:
    // Expected false answers per query of a song outside the catalogue, by
    // default: one in a thousand.
    static constexpr double DEFAULT_RATE = 0.001;
    // Score points per factor e of the chance of a false answer (15 points a
    // factor of ten), and where that line meets chance 1 for one place. Chance
    // scores fell off more slowly above their medians (8.2 to 8.9 points a
    // factor e at 9 to 1,000 hours), but OFFSET is set where the 9-hour
    // catalogue's best chance scores need it, and larger catalogues stayed
    // under the line by a factor of 3 to 9.
    static constexpr double SCALE = 6.5;
    static constexpr double OFFSET = -26.85;
    // The passes at other speeds than 1, and how much clearer a match found
    // at one of them must be (each is one more chance for a chance match).
    static constexpr int OFF_SPEED_PASSES = 4;
    static constexpr int OFF_SPEED_PENALTY = 20;

    explicit FalseAnswerModel(double catalogueSeconds = 0)
        : m_catalogueSeconds(catalogueSeconds)
    {
    }

    double catalogueSeconds() const { return m_catalogueSeconds; }
    // The places a query is compared with: the catalogue's frames times the
    // speed passes, the other speeds counting less for their penalty.
    double comparisons() const;
    // Expected false answers per query at `score`, at most 1.
    double expectedFalseAnswers(int score) const;
    // The smallest score whose expected false answers are at most `rate`
    // (which may be over 1: an entry bar for a closer look).
    int threshold(double rate) const;

    // "1 in 40,000": a rate as people say it, to two significant figures
    // ("1 in over 1,000,000,000" past a billion).
    static std::string describe(double expectedFalseAnswers);

private:
    double m_catalogueSeconds;
};

} // namespace idserver
