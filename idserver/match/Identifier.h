#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/WorkerPool.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/StoredPrints.h"
#include "index/HashIndex.h"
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
    };
    std::vector<Shortlist> shortlists;
};

// Answers "which song is this?" for 8 kHz samples, searching the catalogue's
// index (CatalogueIndex: the whole hash index held here, or a cluster asked
// for the postings of every query). After loading it is only read, so
// identify() may run on many threads at once.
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
        , m_index(std::make_unique<HeldIndex>())
        , m_added(static_cast<HeldIndex*>(m_index.get()))
        , m_queryFingerprinter(query)
        , m_offSpeedFingerprinter(offSpeedSettings(query))
        , m_helpers(std::make_unique<WorkerPool>(std::max(1u, std::thread::hardware_concurrency())))
    {
        setConfirmSettings(m_confirm);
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
    void setMinScore(int minScore)
    {
        m_minScore = minScore;
        m_fixedMinScore = true;
    }
    int minScore() const { return m_minScore; }
    // The one decision on a score: whether a match that scored this, with
    // speedPenalty() already taken off, is an answer. Callers that score
    // stretches of a recording themselves (the tracklist) ask here too.
    bool isAnswer(int score) const { return score >= m_minScore; }
    // The confirmation every answer needs: `confirmation` (tenths of a
    // standard deviation) at or over the threshold for the false-answer rate.
    bool isConfirmed(int confirmation) const { return confirmation >= m_minConfirmation; }
    int minConfirmation() const { return m_minConfirmation; }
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
        return confirmedFalseAnswers(confirmation, m_confirm, IDENTIFY_PASSES);
    }
    static double confirmedFalseAnswers(int confirmation, const ConfirmSettings& settings, int passes);
    // The smallest confirmation whose expected false answers are within `rate`.
    static int confirmationThreshold(double rate, const ConfirmSettings& settings, int passes);
    const ConfirmSettings& confirmSettings() const { return m_confirm; }
    void setConfirmSettings(const ConfirmSettings& settings);
    // A candidate's confirmation in tenths of a standard deviation, or
    // INT32_MIN when the song has no frame bits (found, never answered).
    int confirm(const Confirmer& confirmer, uint32_t songNumber, int64_t songId, int32_t offsetFrames) const;
    // The same for a song by its number in index().
    int confirmSong(const Confirmer& confirmer, uint32_t songNumber, int32_t offsetFrames) const
    {
        const std::vector<int64_t>& ids = m_index->songIds();
        return songNumber < ids.size() ? confirm(confirmer, songNumber, ids[songNumber], offsetFrames) : INT32_MIN;
    }
    RecordingPrint queryPrint(const Spectrogram& spectrogram) const
    {
        return RecordingPrint::make(spectrogram, m_confirm.print, true);
    }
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
    bool searchesIndex() const { return m_index->held() != nullptr; }
    double falseAnswerRate() const { return m_falseAnswerRate; }
    const FalseAnswerModel& model() const { return m_model; }
    const IdentifierSettings& settings() const { return m_settings; }

    Identification identify(const std::vector<float>& samples) const;
    size_t songCount() const { return m_index->songIds().size(); }
    const HashIndex& index() const;

private:
    // One speed pass: the match and the catalogue id of its song.
    struct SpeedMatch {
        MatchResult match;
        int64_t songId = 0;
        bool failed = false;
        std::vector<int64_t> shortlist; // catalogue ids, best landmark count first
        std::vector<int32_t> offsets;   // ... and their offsets and counts
        std::vector<int> counts;
        int confirmation = INT32_MIN; // of `match`, INT32_MIN when not confirmed
        // Candidates compared on their frame bits: in this pass, and once
        // search() has chosen, in the whole query.
        int compared = 0;
    };
    SpeedMatch search(const std::vector<float>& samples, const std::set<int64_t>& excluded, double& speed,
                      std::vector<Identification::Shortlist>& shortlists) const;
    SpeedMatch matchAtSpeed(const std::vector<float>& samples, double speed, const std::set<int64_t>& excluded) const;
    // The shortlist's songs (song numbers of `ids`), their peaks beside
    // them, checked peak by peak; the best one is the pass's answer.
    // The shortlist's songs are checked peak by peak, and the best few of
    // them that reach the entry score (after `penalty`, the pass's speed
    // penalty) are confirmed on their frame bits (`print`, the clip's).
    SpeedMatch verify(const MatchResult& match, const std::vector<Peak>& peaks, const RecordingPrint& print,
                      const std::vector<int64_t>& ids, const std::vector<HashIndex::PeakRange>& songPeaks,
                      const std::set<int64_t>& excluded, int penalty) const;
    // Whether `a` is a better pass result than `b`.
    bool better(const SpeedMatch& a, const SpeedMatch& b) const;
    bool answers(const SpeedMatch& m) const
    {
        return m.match.hasCandidate && isAnswer(m.match.score) && m.confirmation != INT32_MIN
            && falseAnswersOf(m) <= m_falseAnswerRate;
    }
    // What an answer states: its confirmation's tail times the places the
    // query compared (its candidates compared, each at 2 * alignFrames + 1
    // alignments), which is how many chances it had.
    double falseAnswersOf(const SpeedMatch& m) const;
    // Stretches of a few songs' frame bits, end to end, against which every
    // confirmation also measures chance (Confirmer), from the songs in
    // memory or the catalogue: `ids` when the songs are read from it.
    void buildReference(const std::vector<int64_t>& ids);

    // Searches `index` from now on, the model sized from it, and says so in the log.
    void useIndex(std::unique_ptr<CatalogueIndex> index);
    // Sizes the model from the songs' lengths, once they are known.
    void setCatalogueSeconds(double seconds);

    IdentifierSettings m_settings;
    // What queries search; until one is loaded, songs added in memory
    // (`m_added`, the same index).
    std::unique_ptr<CatalogueIndex> m_index;
    HeldIndex* m_added = nullptr;
    std::vector<std::vector<uint32_t>> m_prints; // frame bits of the songs added in memory
    std::vector<uint32_t> m_reference;
    // Where the songs' frame bits are read when they are not in m_prints.
    Catalogue* m_printSource = nullptr;
    Fingerprinter m_queryFingerprinter;
    Fingerprinter m_offSpeedFingerprinter;
    FalseAnswerModel m_model;
    double m_falseAnswerRate = FalseAnswerModel::DEFAULT_RATE;
    int m_minScore = 0;
    bool m_fixedMinScore = false;
    ConfirmSettings m_confirm;
    int m_minConfirmation = 0;
    // Threads for the second speed of a pair, the same for every request.
    std::unique_ptr<WorkerPool> m_helpers;
};

} // namespace idserver
