#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/Processors.h"
#include "base/WorkerPool.h"
#include "fingerprint/Fingerprinter.h"
#include "index/HashIndex.h"
#include "match/FalseAnswerModel.h"
#include "match/IdentifierSettings.h"
#include "match/Matcher.h"
#include "match/PeakVerifier.h"
#include "store/Catalogue.h"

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

// Answers "which song is this?" for 8 kHz samples. Holds the whole hash index
// (built from the catalogue, or mapped from its segment files), or, for a
// catalogue on a cluster, asks the cluster for the postings of every query.
// identify() may run on many threads at once. What it searches is one
// immutable state held by reference count: reload() opens the catalogue's
// new state beside the old and swaps it in, and a query in flight finishes
// on the state it started with.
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
        setState(stateOf(SegmentedIndex(), 0, 0));
    }

    // Loads the catalogue's hash index. With `indexFile`, the index is mapped
    // from that file when it was built from the catalogue as it is now, and
    // otherwise built and written there for the next start.
    static Result load(Catalogue& catalogue, std::unique_ptr<Identifier>& out, const std::string& indexFile = "",
                       const IdentifierSettings& settings = {});
    // Opens the catalogue's index as it is now (a folder's live segments)
    // and answers from it from the next query on. RESULT_UNSUPPORTED for a
    // catalogue searched where it is kept or an index built in memory.
    Result reload();
    // When the state searched was committed (milliseconds since 1970; 0
    // when not known).
    int64_t changedMs() const { return state()->changedMs; }
    // Builds from fingerprints already in memory (tests and the benchmark).
    void addSong(const SongInfo& song, const std::vector<Landmark>& landmarks);
    void finish();

    // What a query looks up in a catalogue filed by `keys`: its own pairs,
    // or the triplets made from its first `fanOut` pairs an anchor.
    static std::vector<Landmark> lookupLandmarks(Catalogue::Keys keys, const std::vector<Landmark>& pairs, int fanOut);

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
    // catalogue that answers lookups itself (a cluster), which has no index.
    Result song(uint32_t number, SongInfo& info) const;
    bool searchesIndex() const { return !m_remote; }
    double falseAnswerRate() const { return m_falseAnswerRate; }
    const FalseAnswerModel& model() const { return state()->model; }
    const IdentifierSettings& settings() const { return m_settings; }

    Identification identify(const std::vector<float>& samples) const;
    size_t songCount() const { return state()->index.songCount(); }
    // The index searched now; it stays valid until the next reload().
    const SegmentedIndex& index() const { return state()->index; }
    // The same, held for as long as the caller keeps it, whatever reload() does.
    std::shared_ptr<const SegmentedIndex> indexSnapshot() const
    {
        std::shared_ptr<const State> now = state();
        return std::shared_ptr<const SegmentedIndex>(now, &now->index);
    }

private:
    // What a query searches, never changed once made: the index and the
    // songs by their number in it, and the answering threshold for its size.
    struct State {
        SegmentedIndex index;
        std::vector<SongInfo> songs; // an index built in memory: the songs' details
        FalseAnswerModel model { 0 };
        int minScore = 0;
        int64_t changedMs = 0;
    };
    std::shared_ptr<const State> state() const
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_state;
    }
    void setState(std::shared_ptr<State> state);
    int thresholdFor(const FalseAnswerModel& model) const;
    // One speed pass: the match and the catalogue id of its song.
    struct SpeedMatch {
        MatchResult match;
        int64_t songId = 0;
        bool failed = false;
        std::vector<int64_t> shortlist; // catalogue ids, best landmark count first
        std::vector<int32_t> offsets;   // ... and their offsets and counts
        std::vector<int> counts;
    };
    Result mapIndex(Catalogue& catalogue);
    SpeedMatch search(const State& state, const std::vector<float>& samples, const std::set<int64_t>& excluded,
                      double& speed, std::vector<Identification::Shortlist>& shortlists) const;
    SpeedMatch matchAtSpeed(const State& state, const std::vector<float>& samples, double speed,
                            const std::set<int64_t>& excluded) const;
    // `fanOut`: the query's pairs per anchor, of which a cluster filed by
    // triplets makes its hashes.
    SpeedMatch matchRemote(const std::vector<Peak>& peaks, const std::vector<Landmark>& pairs, int fanOut,
                           const std::set<int64_t>& excluded) const;
    // The shortlist's songs (song numbers of `ids`), their peaks beside
    // them, checked peak by peak; the best one is the pass's answer.
    SpeedMatch verify(const MatchResult& match, const std::vector<Peak>& peaks, const std::vector<int64_t>& ids,
                      const std::vector<HashIndex::PeakRange>& songPeaks, const std::set<int64_t>& excluded) const;

    Result songInfo(const State& state, const SpeedMatch& found, SongInfo& info) const;
    // Sizes the model from the songs' lengths, once they are known.
    static double indexedSeconds(const SegmentedIndex& index);
    std::shared_ptr<State> stateOf(SegmentedIndex index, double seconds, int64_t changedMs) const;
    static std::string hoursText(double seconds);

    IdentifierSettings m_settings;
    // The catalogue to read songs from (a mapped index or a cluster); none
    // for an index built in memory, whose songs are in the state.
    Catalogue* m_catalogue = nullptr;
    bool m_remote = false; // the catalogue answers every lookup (a cluster)
    // An index being built in memory (addSong), until finish().
    std::unique_ptr<HashIndex> m_building = std::make_unique<HashIndex>();
    std::vector<SongInfo> m_buildingSongs;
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
