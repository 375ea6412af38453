#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/RecordingPrint.h"

// On x86-64 the comparison loops are built twice (see below); other
// processors have one bit count and build them once.
#if defined(__x86_64__)
#define MELODEX_BIT_COUNT_CLONES [[gnu::target_clones("popcnt", "default")]]
#else
#define MELODEX_BIT_COUNT_CLONES
#endif

namespace idserver {

// How candidates are confirmed and what a confirmation must reach.
struct ConfirmSettings {
    RecordingPrintSettings print;
    // The landmarks place a candidate to within a frame or two; the frame
    // bits are compared this many frames either side, the best kept.
    int alignFrames = 2;
    // Places of the same song, away from the proposed one, that show what
    // this clip scores against this song by chance; a place where the song
    // repeats the proposed passage (its own frame bits there differ from
    // those at the proposed place in under `repeatBitErrors` of their bits)
    // is the same audio again, not chance, and is passed over.
    int chancePlaces = 64;
    int chanceGapFrames = 31; // at least this far (1 s) from the proposed place
    double repeatBitErrors = 0.4;
    // Places in other recordings of the catalogue (the reference stretches),
    // beside those: what this clip scores against unrelated music, which
    // still counts when a song is little but repeats of itself.
    int referencePlaces = 32;
    // How the chance scores' centre and spread are taken: 0, their mean and
    // standard deviation; 1, their median and median absolute deviation
    // (times 1.4826, the standard deviation of a normal), which the places
    // where a song repeats itself (loops, choruses) do not inflate.
    int robust = 1;
    // The shortlist's best few by landmark score are confirmed, each speed
    // pass, if their landmark score is one at which the landmarks alone
    // would expect this many false answers a query (related music reaches
    // it; the confirmation tells them apart).
    int candidates = 4;
    double entryRate = 1.0;
};

// A candidate's confirmation: how far the clip's frame bits agree with the
// song's at the proposed place (weighted by how firmly the clip holds each
// bit) above what the same clip scores against the same song elsewhere, in
// standard deviations of those chance scores.
struct Confirmation {
    bool checked = false;
    double deviations = 0;
    // How many chance places the spread was measured on, as the places a
    // standard deviation would need to be as sure of it (the median
    // absolute deviation is as sure as one of 0.37 times as many).
    double degreesOfFreedom = 0;
    int shiftFrames = 0; // where the best agreement was, against the proposed place
};

// Stage after the peak check: evidence that belongs to one recording, not to
// its composition. A related recording (another arrangement, another track
// of the same album) may share notes, key and tempo, and so landmarks; its
// frame bits at the matched place agree with the clip's no more than
// anywhere else.
class Confirmer {
public:
    Confirmer(const RecordingPrint& clip, const ConfirmSettings& settings);
    // It borrows the clip's print: a temporary would be gone before use.
    Confirmer(RecordingPrint&& clip, const ConfirmSettings& settings) = delete;

    // `reference`: frame bits of stretches of other songs, end to end.
    Confirmation confirm(const uint32_t* songBits, size_t songFrames, int32_t offsetFrames,
                         const std::vector<uint32_t>& reference) const;

    // The chance that one place of a clip not of this song scores at least
    // `deviations` (normal).
    static double tail(double deviations);
    // The score is a sum over thousands of bits, so nearly normal, but its
    // spread is measured on a few dozen chance places, so the chance of a
    // `t` that far out is Student's t tail with that many degrees of
    // freedom, heavier than the normal one; confirmations are given as the
    // normal deviate with the same tail, so that one scale serves all.
    static double studentTail(double t, double degreesOfFreedom);
    static double normalDeviate(double tailChance);

private:
    // The weighted agreement at one place; song frames are taken around the
    // song's end (`wrap`) for chance places near it. It and repeats() are
    // most of a confirmation's time (some 300 places a candidate), and
    // mostly bit counts: they are built twice, with the processor's own
    // bit-count instruction and without it (processors before 2008), and
    // the loader picks.
    MELODEX_BIT_COUNT_CLONES int64_t agreement(const uint32_t* songBits, size_t songFrames, int64_t offset,
                                               bool wrap) const;
    // Whether the song at `place` repeats its audio at `offset` over the clip's span.
    MELODEX_BIT_COUNT_CLONES bool repeats(const uint32_t* songBits, size_t songFrames, int64_t offset,
                                          int64_t place) const;

    const RecordingPrint& m_clip;
    ConfirmSettings m_settings;
    int m_firstFrame = 0; // the first clip frame whose bits mean anything
    int m_bitsPerFrame = 32;
    std::vector<int> m_frameWeight; // each clip frame's weights, summed
};

} // namespace idserver
