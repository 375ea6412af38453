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
#include "index/HashIndex.h"
#include "index/SegmentedIndex.h"
#include "match/FalseAnswerModel.h"
#include "match/IdentifierSettings.h"
#include "match/Matcher.h"
#include "match/PeakVerifier.h"
#include "store/Catalogue.h"
#include "store/HeldIndex.h"

namespace idserver {

struct Identification {
    bool failed = false;  // the catalogue did not answer (a cluster node down): try again later
    bool matched = false; // score reached the threshold
    SongInfo song;        // the best candidate (valid when hasCandidate)
    bool hasCandidate = false;
    int score = 0;
    int count = 0;
    int background = 0;
    double offsetSeconds = 0; // where in the song the clip starts
    double speed = 1.0;       // playback speed at which it matched
    // What the score means: how many answers this good a clip of a song
    // outside the catalogue gets by chance, per query (FalseAnswerModel).
    double expectedFalseAnswers = 1.0;
    // The songs each speed pass handed to the peak check, best first: where
    // a missed song was lost (the benchmark reads them).
    struct Shortlist {
        double speed;
        std::vector<int64_t> songs;
        // Each song's offset and landmark count, as the matcher found them.
        std::vector<int32_t> offsetFrames;
        std::vector<int> counts;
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
        useIndex(std::move(added), false);
    }

    // Opens the catalogue's index (Catalogue::openIndex) and says in the log
    // what it searches.
    static Result load(Catalogue& catalogue, std::unique_ptr<Identifier>& out,
                       Catalogue::IndexUse use = Catalogue::IndexUse::BUILD_IN_MEMORY,
                       const IdentifierSettings& settings = {});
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
    // before anything is loaded.
    void addSong(const SongInfo& song, const std::vector<Landmark>& landmarks);
    void finish();

    // Answers from the score that the model gives for `rate` expected false
    // answers per query on this catalogue (FalseAnswerModel::DEFAULT_RATE
    // unless set), or, after setMinScore, from that fixed score instead.
    void setFalseAnswerRate(double rate);
    void setMinScore(int minScore);
    int minScore() const { return state()->minScore; }
    // The one decision on a score: whether a match that scored this, with
    // speedPenalty() already taken off, is an answer. Callers that score
    // stretches of a recording themselves (the tracklist) ask here too.
    bool isAnswer(int score) const { return score >= minScore(); }
    // So clear an answer at speed 1 that the tracklist does not search the
    // other speeds around it.
    bool isConfident(int score) const;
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
    };
    // What a query searches, never changed once made: the index and the
    // answering threshold for its size.
    struct State {
        std::shared_ptr<const CatalogueIndex> index;
        FalseAnswerModel model;
        int minScore = 0;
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
    // them, checked peak by peak; the best one is the pass's answer.
    SpeedMatch verify(const MatchResult& match, const std::vector<Peak>& peaks, const std::vector<int64_t>& ids,
                      const std::vector<HashIndex::PeakRange>& songPeaks, const std::set<int64_t>& excluded) const;

    // Searches `index` from the next query on, the model sized from it,
    // and says so in the log when `tell`.
    void useIndex(std::shared_ptr<const CatalogueIndex> index, bool tell = true);
    // The same index with the threshold worked out again (a setting changed).
    void rethreshold();

    IdentifierSettings m_settings;
    // Songs added in memory before anything is loaded: the state's index.
    HeldIndex* m_added = nullptr;
    // The catalogue loaded from, for reload(); none for songs added here.
    Catalogue* m_catalogue = nullptr;
    Catalogue::IndexUse m_use = Catalogue::IndexUse::QUICK_START;
    Fingerprinter m_queryFingerprinter;
    Fingerprinter m_offSpeedFingerprinter;
    // Set before serving, read by every state made after.
    double m_falseAnswerRate = FalseAnswerModel::DEFAULT_RATE;
    bool m_fixedMinScore = false;
    int m_fixedScore = 0;
    mutable std::mutex m_stateMutex; // guards m_state, the pointer (the state itself never changes)
    std::shared_ptr<const State> m_state;
    // Threads for the second speed of a pair, the same for every request.
    std::unique_ptr<WorkerPool> m_helpers;
};

} // namespace idserver
