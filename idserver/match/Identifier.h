#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/Processors.h"
#include "base/WorkerPool.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/StoredPrints.h"
#include "index/HashIndex.h"
#include "index/SegmentedIndex.h"
#include "match/Confirmer.h"
#include "match/FalseAnswerModel.h"
#include "match/IdentifierSettings.h"
#include "match/Matcher.h"
#include "match/PeakVerifier.h"
#include "store/Catalogue.h"
#include "store/HeldIndex.h"

namespace idserver {

struct Identification {
    bool failed = false;  // the catalogue did not answer (a cluster node down): try again later
    bool matched = false; // confirmed, at a false-answer rate within the one asked for
    SongInfo song;        // the best candidate (valid when hasCandidate)
    bool hasCandidate = false;
    int score = 0;
    int count = 0;
    int background = 0;
    double offsetSeconds = 0; // where in the song the clip starts
    double speed = 1.0;       // playback speed at which it matched
    // The frame bits' agreement with the song at the match, in tenths of a
    // standard deviation of the chance agreement (0 when not confirmed).
    int confirmation = 0;
    bool confirmed = false; // the candidate's frame bits were compared at all
    // What the answer means: how many answers this well confirmed a clip of
    // a song outside the catalogue gets by chance, per query.
    double expectedFalseAnswers = 1.0;
    // The songs each speed pass handed to the peak check, best first: where
    // a missed song was lost (the benchmark reads them).
    struct Shortlist {
        double speed;
        std::vector<int64_t> songs;
        // Each song's offset and landmark count, as the matcher found them.
        std::vector<int32_t> offsetFrames;
        std::vector<int> counts;
        // Each song's landmark score less the pass's speed penalty (what the
        // entry score is held against; INT32_MIN for a song left out) and
        // its confirmation (INT32_MIN when its frame bits were not compared).
        std::vector<int> scores;
        std::vector<int> confirmations;
    };
    std::vector<Shortlist> shortlists;
};

// Answers "which song is this?" for 8 kHz samples, searching the catalogue's
// index (CatalogueIndex: the whole hash index held here, or a cluster asked
// for the postings of every query). identify() may run on many threads at
// once. What it searches is one immutable state held by reference count:
// reload() opens the catalogue's new state beside the old and swaps it in,
// and a query in flight finishes on the state it started with.
class Identifier {
public:
    // A match's score: how far the clip's peaks that line up with the song
    // at the match's offset stand above what chance gives, in tenths of a
    // standard deviation, plus the landmarks that agree on the offset (a
    // long run of them is evidence of its own). A match at another speed
    // than 1 loses FalseAnswerModel::OFF_SPEED_PENALTY, as it had more
    // chances. An answer is given from the score whose expected false
    // answers, for this catalogue's size, are at most the false-answer rate.
    static constexpr int SCORE_PER_DEVIATION = 10;

    explicit Identifier(const FingerprintSettings& query = querySettings(), const IdentifierSettings& settings = {})
        : m_settings(settings)
        , m_queryFingerprinter(query)
        , m_offSpeedFingerprinter(offSpeedSettings(query))
        , m_helpers(std::make_unique<WorkerPool>(allowedProcessors()))
    {
        auto added = std::make_shared<HeldIndex>();
        m_added = added.get();
        m_prints = std::make_shared<std::vector<std::vector<uint32_t>>>();
        useIndex(std::move(added), {}, false);
    }

    // Opens the catalogue's index (Catalogue::openIndex) and says in the log
    // what it searches.
    static Result load(Catalogue& catalogue, std::unique_ptr<Identifier>& out, const IdentifierSettings& settings = {});
    // After a change to the catalogue: brings what it keeps for quick starts
    // up to date (Catalogue::refreshIndex), saying what that holds. A
    // failure is logged, and returned: the catalogue still answers, only
    // slower to start.
    static Result refreshKeptIndex(Catalogue& catalogue);
    // Opens the catalogue's index as it is now (a folder's live segments)
    // and answers from it from the next query on. RESULT_UNSUPPORTED for an
    // index not loaded from a catalogue.
    Result reload();
    // When the state searched was committed (milliseconds since 1970; 0
    // when not known).
    int64_t changedMs() const { return state()->index->changedMs(); }
    // Builds from fingerprints already in memory (tests and the benchmark),
    // before anything is loaded. `print`: the song's frame bits
    // (RecordingPrint), without which it is found but never answered.
    void addSong(const SongInfo& song, const std::vector<Landmark>& landmarks, std::vector<uint32_t> print);
    void addSong(const SongInfo& song, const StoredPrints& prints);
    void finish();

    // Answers from the confirmation whose expected false answers per query
    // are at most `rate` (FalseAnswerModel::DEFAULT_RATE unless set). The
    // landmark score only lets a candidate be confirmed: from the score at
    // which the landmarks alone expect confirmSettings().entryRate false
    // answers on this catalogue, or, after setMinScore, from that fixed
    // score instead.
    void setFalseAnswerRate(double rate);
    void setMinScore(int minScore);
    int minScore() const { return state()->minScore; }
    // The one decision on a score: whether a match that scored this, with
    // speedPenalty() already taken off, is an answer. Callers that score
    // stretches of a recording themselves (the tracklist) ask here too.
    bool isAnswer(int score) const { return score >= minScore(); }
    // The confirmation every answer needs: `confirmation` (tenths of a
    // standard deviation) at or over the threshold for the false-answer rate.
    bool isConfirmed(int confirmation) const { return confirmation >= minConfirmation(); }
    int minConfirmation() const { return state()->minConfirmation; }
    // Expected false answers per query of a confirmation this high when a
    // query compares the most it may: up to `candidates` songs at each of
    // its speed passes (`passes`: five for identify()), each at
    // 2 * alignFrames + 1 places, any of which could reach it by chance. An
    // answer states the places its query really compared, never more.
    static constexpr int IDENTIFY_PASSES = 1 + FalseAnswerModel::OFF_SPEED_PASSES;
    // The rarest rate a confirmation is stated with: past it the normal
    // tail says only how far beyond doubt an answer is, which nothing was
    // ever measured that far out to tell.
    static constexpr double MIN_STATED_RATE = 1e-12;
    double confirmedFalseAnswers(int confirmation) const
    {
        return confirmedFalseAnswers(confirmation, state()->confirm, IDENTIFY_PASSES);
    }
    static double confirmedFalseAnswers(int confirmation, const ConfirmSettings& settings, int passes);
    // The smallest confirmation whose expected false answers are within `rate`.
    static int confirmationThreshold(double rate, const ConfirmSettings& settings, int passes);
    // The settings set, which every state made after copies (set them
    // before serving).
    const ConfirmSettings& confirmSettings() const { return m_confirm; }
    void setConfirmSettings(const ConfirmSettings& settings);
    // A candidate's confirmation in tenths of a standard deviation, or
    // INT32_MIN when the song has no frame bits (found, never answered).
    int confirm(const Confirmer& confirmer, uint32_t songNumber, int64_t songId, int32_t offsetFrames) const
    {
        return confirm(*state(), confirmer, songNumber, songId, offsetFrames);
    }
    // The same for a song by its number in index().
    int confirmSong(const Confirmer& confirmer, uint32_t songNumber, int32_t offsetFrames) const
    {
        std::shared_ptr<const State> now = state();
        const std::vector<int64_t>& ids = now->index->songIds();
        return songNumber < ids.size() ? confirm(*now, confirmer, songNumber, ids[songNumber], offsetFrames)
                                       : INT32_MIN;
    }
    RecordingPrint queryPrint(const Spectrogram& spectrogram) const
    {
        return RecordingPrint::make(spectrogram, m_confirm.print, true);
    }
    // So clear an answer at speed 1 that the tracklist does not search the
    // other speeds around it.
    bool isConfident(int score) const;
    // The most postings a hash group may hold and still vote, for the
    // catalogue `index` (SIZE_MAX: every group votes). A query's hits grow
    // with the catalogue, and the crowded groups give most of them while
    // telling songs apart least.
    size_t crowdedGroupCap(const SegmentedIndex& index) const;
    // What a match at this playback speed loses for having had more chances.
    static int speedPenalty(double speed);
    // A song's score at one offset: its peaks laid over the clip's
    // (`verifier`), plus `count`, the landmarks that agree on the offset.
    // What every song of a shortlist is judged by.
    static int peakScore(const PeakVerifier& verifier, HashIndex::PeakRange songPeaks, int32_t offsetFrames, int count);
    // The catalogue's songs by their number in index(): RESULT_NOT_FOUND for
    // one the catalogue no longer shows. False from searchesIndex() for a
    // catalogue that answers lookups itself (a cluster), which has no index
    // here (index() is then empty).
    Result song(uint32_t number, SongInfo& info) const;
    bool searchesIndex() const { return state()->index->held() != nullptr; }
    double falseAnswerRate() const { return m_falseAnswerRate; }
    const FalseAnswerModel& model() const { return state()->model; }
    const IdentifierSettings& settings() const { return m_settings; }

    Identification identify(const std::vector<float>& samples) const;
    size_t songCount() const { return state()->index->songIds().size(); }
    // The index searched now; it stays valid until the next reload().
    const SegmentedIndex& index() const;
    // The same, held for as long as the caller keeps it, whatever reload()
    // does; null for a catalogue that answers look-ups itself.
    std::shared_ptr<const SegmentedIndex> indexSnapshot() const;

private:
    // One speed pass: the match and the catalogue id of its song.
    struct SpeedMatch {
        MatchResult match;
        int64_t songId = 0;
        bool failed = false;
        std::vector<int64_t> shortlist; // catalogue ids, best landmark count first
        std::vector<int32_t> offsets;   // ... and their offsets and counts
        std::vector<int> counts;
        std::vector<int> scores; // ... their entry scores and confirmations (Identification::Shortlist)
        std::vector<int> confirmations;
        int confirmation = INT32_MIN; // of `match`, INT32_MIN when not confirmed
        // Candidates compared on their frame bits: in this pass, and once
        // search() has chosen, in the whole query.
        int compared = 0;
    };
    // What a query searches, never changed once made: the index, the
    // entry score for its size, the confirmation's settings and threshold,
    // and the frame bits chance is measured against. A reload brings its
    // new songs' frame bits with it (read from the catalogue by song id),
    // and a query in flight keeps the state it started with.
    struct State {
        std::shared_ptr<const CatalogueIndex> index;
        FalseAnswerModel model;
        int minScore = 0;
        ConfirmSettings confirm;
        int minConfirmation = 0;
        double falseAnswerRate = FalseAnswerModel::DEFAULT_RATE;
        // Frame bits of the songs added in memory, by song number; null
        // when they are read from the catalogue.
        std::shared_ptr<const std::vector<std::vector<uint32_t>>> prints;
        std::vector<uint32_t> reference;
    };
    std::shared_ptr<const State> state() const
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_state;
    }
    SpeedMatch search(const State& state, const std::vector<float>& samples, const std::set<int64_t>& excluded,
                      double& speed, std::vector<Identification::Shortlist>& shortlists) const;
    SpeedMatch matchAtSpeed(const State& state, const std::vector<float>& samples, double speed,
                            const std::set<int64_t>& excluded) const;
    // The shortlist's songs (song numbers of `ids`), their peaks beside
    // them, are checked peak by peak, and the best few of them that reach
    // the entry score (after `penalty`, the pass's speed penalty) are
    // confirmed on their frame bits (`print`, the clip's).
    SpeedMatch verify(const State& state, const MatchResult& match, const std::vector<Peak>& peaks,
                      const RecordingPrint& print, const std::vector<int64_t>& ids,
                      const std::vector<HashIndex::PeakRange>& songPeaks, const std::set<int64_t>& excluded,
                      int penalty) const;
    int confirm(const State& state, const Confirmer& confirmer, uint32_t songNumber, int64_t songId,
                int32_t offsetFrames) const;
    // Whether `a` is a better pass result than `b`.
    static bool better(const State& state, const SpeedMatch& a, const SpeedMatch& b);
    static bool answers(const State& state, const SpeedMatch& m)
    {
        return m.match.hasCandidate && m.match.score >= state.minScore && m.confirmation != INT32_MIN
            && falseAnswersOf(state, m) <= state.falseAnswerRate;
    }
    // What an answer states: its confirmation's tail times the places the
    // query compared (its candidates compared, each at 2 * alignFrames + 1
    // alignments), which is how many chances it had.
    static double falseAnswersOf(const State& state, const SpeedMatch& m);
    // Stretches of a few songs' frame bits, end to end, against which every
    // confirmation also measures chance (Confirmer), from the songs in
    // memory or, for an index loaded from the catalogue, read from it.
    std::vector<uint32_t> referenceFor(const CatalogueIndex& index) const;

    // Searches `index` from the next query on, the model sized from it and
    // `reference` its chance stretches, and says so in the log when `tell`.
    void useIndex(std::shared_ptr<const CatalogueIndex> index, std::vector<uint32_t> reference, bool tell = true);
    // The same index with the thresholds worked out again (a setting changed).
    void rethreshold();

    IdentifierSettings m_settings;
    // Songs added in memory before anything is loaded: the state's index,
    // and their frame bits (the state's prints).
    HeldIndex* m_added = nullptr;
    std::shared_ptr<std::vector<std::vector<uint32_t>>> m_prints;
    // The catalogue loaded from, for reload() and the songs' frame bits;
    // none for songs added here.
    Catalogue* m_catalogue = nullptr;
    Fingerprinter m_queryFingerprinter;
    Fingerprinter m_offSpeedFingerprinter;
    // Set before serving, read by every state made after.
    double m_falseAnswerRate = FalseAnswerModel::DEFAULT_RATE;
    bool m_fixedMinScore = false;
    int m_fixedScore = 0;
    ConfirmSettings m_confirm;
    mutable std::mutex m_stateMutex; // guards m_state, the pointer (the state itself never changes)
    std::shared_ptr<const State> m_state;
    // Threads for the second speed of a pair, the same for every request.
    std::unique_ptr<WorkerPool> m_helpers;
};

} // namespace idserver
