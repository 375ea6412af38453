#include "match/Identifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/Log.h"
#include "fingerprint/FingerprintCodec.h"
#include "match/PeakVerifier.h"

namespace idserver {

Result Identifier::load(Catalogue& catalogue, std::unique_ptr<Identifier>& out, const IdentifierSettings& settings)
{
    std::unique_ptr<CatalogueIndex> index;
    Result result = catalogue.openIndex(index);
    if (result != RESULT_OK)
        return result;
    auto identifier = std::make_unique<Identifier>(querySettings(), settings);
    identifier->m_catalogue = &catalogue;
    std::vector<uint32_t> reference = identifier->referenceFor(*index);
    identifier->useIndex(std::move(index), std::move(reference));
    out = std::move(identifier);
    return RESULT_OK;
}

Result Identifier::refreshKeptIndex(Catalogue& catalogue)
{
    std::unique_ptr<CatalogueIndex> index;
    Result result = catalogue.refreshIndex(index);
    if (index)
        Identifier().useIndex(std::move(index), {});
    return result;
}

Result Identifier::reload()
{
    if (!m_catalogue)
        return RESULT_UNSUPPORTED;
    std::unique_ptr<CatalogueIndex> index;
    Result result = m_catalogue->openIndex(index);
    if (result != RESULT_OK)
        return result;
    std::vector<uint32_t> reference = referenceFor(*index);
    useIndex(std::move(index), std::move(reference), false);
    return RESULT_OK;
}

void Identifier::useIndex(std::shared_ptr<const CatalogueIndex> index, std::vector<uint32_t> reference, bool tell)
{
    auto next = std::make_shared<State>();
    next->index = std::move(index);
    next->model = FalseAnswerModel(next->index->seconds());
    next->confirm = m_confirm;
    next->falseAnswerRate = m_falseAnswerRate;
    next->minScore = m_fixedMinScore ? m_fixedScore : next->model.threshold(m_confirm.entryRate);
    next->minConfirmation = confirmationThreshold(m_falseAnswerRate, m_confirm, IDENTIFY_PASSES);
    if (!m_catalogue)
        next->prints = m_prints;
    next->reference = std::move(reference);
    if (tell)
        logLine("Identifier::load", next->index->describe(next->minScore));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = std::move(next);
}

void Identifier::rethreshold()
{
    std::shared_ptr<const State> now = state();
    useIndex(now->index, now->reference, false);
}

void Identifier::addSong(const SongInfo& song, const std::vector<Landmark>& landmarks, std::vector<uint32_t> print)
{
    m_added->add(song, landmarks);
    m_prints->push_back(std::move(print));
}

void Identifier::addSong(const SongInfo& song, const StoredPrints& prints)
{
    std::vector<Landmark> landmarks;
    std::vector<uint32_t> bits;
    FingerprintCodec::decode(prints.landmarks.data(), prints.landmarks.size(), landmarks);
    RecordingPrint::decode(prints.frameBits.data(), prints.frameBits.size(), bits);
    addSong(song, landmarks, std::move(bits));
}

void Identifier::finish()
{
    m_added->finish();
    std::shared_ptr<const State> now = state();
    useIndex(now->index, referenceFor(*now->index), false);
}

std::vector<uint32_t> Identifier::referenceFor(const CatalogueIndex& index) const
{
    // Sixteen songs spread over the catalogue, half a minute from the middle
    // of each: some 60 KB, read once a state.
    constexpr size_t SONGS = 16;
    constexpr size_t FRAMES = size_t(30 * FRAMES_PER_SECOND);
    std::vector<int64_t> ids;
    if (m_catalogue) {
        ids = index.songIds();
        // A cluster's index holds no song numbers here: its songs are listed.
        std::vector<SongInfo> songs;
        if (ids.empty() && m_catalogue->list(songs) == RESULT_OK)
            for (const SongInfo& song : songs)
                ids.push_back(song.id);
    }
    std::vector<uint32_t> reference;
    const size_t count = m_catalogue ? ids.size() : m_prints->size();
    std::vector<uint32_t> fetched;
    for (size_t k = 0; k < std::min(SONGS, count); ++k) {
        const size_t song = k * count / std::min(SONGS, count);
        const std::vector<uint32_t>* bits = &fetched;
        if (!m_catalogue)
            bits = &(*m_prints)[song];
        else if (m_catalogue->recordingPrint(ids[song], fetched) != RESULT_OK)
            continue;
        const size_t from = bits->size() > FRAMES ? (bits->size() - FRAMES) / 2 : 0;
        const size_t to = std::min(bits->size(), from + FRAMES);
        reference.insert(reference.end(), bits->begin() + long(from), bits->begin() + long(to));
    }
    return reference;
}

void Identifier::setFalseAnswerRate(double rate)
{
    m_falseAnswerRate = rate;
    m_fixedMinScore = false;
    rethreshold();
}

void Identifier::setMinScore(int minScore)
{
    m_fixedScore = minScore;
    m_fixedMinScore = true;
    rethreshold();
}

void Identifier::setConfirmSettings(const ConfirmSettings& settings)
{
    m_confirm = settings;
    rethreshold();
}

int Identifier::confirmationThreshold(double rate, const ConfirmSettings& settings, int passes)
{
    // A rate rarer than the model ever states is one no confirmation reaches.
    if (rate < MIN_STATED_RATE)
        return INT32_MAX;
    int c = 0;
    while (confirmedFalseAnswers(c, settings, passes) > rate)
        ++c;
    return c;
}

double Identifier::confirmedFalseAnswers(int confirmation, const ConfirmSettings& settings, int passes)
{
    const double places
        = double(std::max(1, settings.candidates)) * std::max(1, passes) * (2 * settings.alignFrames + 1);
    return std::clamp(places * Confirmer::tail(confirmation / double(SCORE_PER_DEVIATION)), MIN_STATED_RATE, 1.0);
}

int Identifier::confirm(const State& state, const Confirmer& confirmer, uint32_t songNumber, int64_t songId,
                        int32_t offsetFrames) const
{
    std::vector<uint32_t> fetched;
    const std::vector<uint32_t>* bits = nullptr;
    if (!state.prints) {
        if (!m_catalogue || m_catalogue->recordingPrint(songId, fetched) != RESULT_OK)
            return INT32_MIN;
        bits = &fetched;
    } else if (songNumber < state.prints->size()) {
        bits = &(*state.prints)[songNumber];
    }
    if (!bits || bits->empty())
        return INT32_MIN;
    Confirmation c = confirmer.confirm(bits->data(), bits->size(), offsetFrames, state.reference);
    if (!c.checked)
        return INT32_MIN;
    // Rounded down, so that a stated rate is never better than the evidence.
    return int(std::floor(SCORE_PER_DEVIATION * c.deviations));
}

const SegmentedIndex& Identifier::index() const
{
    static const SegmentedIndex none;
    const SegmentedIndex* held = state()->index->held();
    return held ? *held : none;
}

std::shared_ptr<const SegmentedIndex> Identifier::indexSnapshot() const
{
    std::shared_ptr<const State> now = state();
    const SegmentedIndex* held = now->index->held();
    return held ? std::shared_ptr<const SegmentedIndex>(now, held) : nullptr;
}

bool Identifier::isConfident(int score) const
{
    // Against the score at which the landmarks alone would expect the
    // false-answer rate (not the lower entry score), as before frame bits
    // confirmed answers: the tracklist spares other speeds only this close
    // to certain.
    std::shared_ptr<const State> now = state();
    return score >= m_settings.confidentFactor * now->model.threshold(now->falseAnswerRate);
}

size_t Identifier::crowdedGroupCap(const SegmentedIndex& index) const
{
    const double mean = double(index.postingCount()) / double(uint64_t(1) << HASH_BITS);
    if (m_settings.crowdedFactor <= 0 || mean < m_settings.crowdedFromMean)
        return SIZE_MAX;
    return size_t(std::max(1.0, m_settings.crowdedFactor * mean));
}

int Identifier::speedPenalty(double speed)
{
    return speed == 1.0 ? 0 : FalseAnswerModel::OFF_SPEED_PENALTY;
}

int Identifier::peakScore(const PeakVerifier& verifier, HashIndex::PeakRange songPeaks, int32_t offsetFrames, int count)
{
    // A peak found within a frame of where it should be, in the same bin:
    // the frame's slack absorbs where the clip starts between two frames
    // and a little drift; a bin's slack let in more chance than it found.
    PeakCheck check = verifier.check(songPeaks.begin, songPeaks.end, offsetFrames, 1, 0);
    double deviations = (check.matched - check.expected) / std::sqrt(std::max(check.expected, 1.0));
    return int(std::lround(SCORE_PER_DEVIATION * deviations)) + count;
}

Result Identifier::song(uint32_t number, SongInfo& info) const
{
    std::shared_ptr<const State> now = state();
    const std::vector<int64_t>& ids = now->index->songIds();
    if (number >= ids.size())
        return RESULT_NOT_FOUND;
    return now->index->song(number, ids[number], info);
}

// The query's postings from the catalogue's index (in place, or fetched
// for this query from a cluster), the matcher's shortlist, and the
// shortlisted songs' peaks for the check.
Identifier::SpeedMatch Identifier::matchAtSpeed(const State& state, const std::vector<float>& samples, double speed,
                                                const std::set<int64_t>& excluded) const
{
    Spectrogram spectrogram = speed == 1.0 ? m_queryFingerprinter.spectrogram(samples)
                                           : m_queryFingerprinter.spectrogram(Fingerprinter::unstretch(samples, speed));
    std::vector<Peak> peaks = m_queryFingerprinter.peaks(spectrogram);
    RecordingPrint print = RecordingPrint::make(spectrogram, state.confirm.print, true);
    const Fingerprinter& pairing = speed == 1.0 ? m_queryFingerprinter : m_offSpeedFingerprinter;
    std::vector<Landmark> pairs = pairing.landmarks(peaks);
    SpeedMatch found;
    CatalogueIndex::QueryPostings postings;
    if (state.index->postings(pairs, pairing.settings().fanOut, excluded, postings) != RESULT_OK) {
        found.failed = true;
        return found;
    }
    // Postings fetched for this query alone say nothing of the catalogue's
    // groups, so only a held index is capped.
    const size_t cap = postings.index == &postings.fetchedView ? SIZE_MAX : crowdedGroupCap(*postings.index);
    MatchResult match = Matcher(*postings.index, cap).match(*postings.landmarks);

    int32_t lastFrame = 0;
    for (const Peak& p : peaks)
        lastFrame = std::max(lastFrame, p.frame);
    std::vector<CatalogueIndex::PeakAsk> asks;
    for (const MatchCandidate& c : match.candidates) {
        int64_t from = std::max<int64_t>(0, int64_t(c.offsetFrames) - 1);
        int64_t to = std::max<int64_t>(from, int64_t(c.offsetFrames) + lastFrame + 1);
        asks.push_back({ c.song, uint32_t(from), uint32_t(to) });
    }
    std::vector<std::vector<uint32_t>> storage;
    std::vector<HashIndex::PeakRange> songPeaks;
    if (state.index->peaks(postings, asks, storage, songPeaks) != RESULT_OK) {
        found.failed = true;
        return found;
    }
    return verify(state, match, peaks, print, *postings.ids, songPeaks, excluded, speedPenalty(speed));
}

Identifier::SpeedMatch Identifier::verify(const State& state, const MatchResult& match, const std::vector<Peak>& peaks,
                                          const RecordingPrint& print, const std::vector<int64_t>& ids,
                                          const std::vector<HashIndex::PeakRange>& songPeaks,
                                          const std::set<int64_t>& excluded, int penalty) const
{
    SpeedMatch found;
    PeakVerifier verifier(peaks);
    for (const MatchCandidate& c : match.candidates) {
        found.shortlist.push_back(ids[c.song]);
        found.offsets.push_back(c.offsetFrames);
        found.counts.push_back(c.count);
    }
    found.scores.assign(match.candidates.size(), INT32_MIN);
    found.confirmations.assign(match.candidates.size(), INT32_MIN);
    // Every candidate's landmark score, then the best few that reach the
    // entry bar are confirmed on their frame bits.
    struct Scored {
        size_t candidate;
        int score;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < match.candidates.size(); ++i) {
        const MatchCandidate& c = match.candidates[i];
        if (excluded.count(ids[c.song]))
            continue;
        // A song whose peaks were never stored (a cluster song written by
        // an earlier version) cannot be checked, so it is not answered.
        if (songPeaks[i].begin == songPeaks[i].end) {
            logLine("Identifier::verify",
                    "song " + std::to_string(ids[c.song]) + " has no stored peaks and is left out (index it again)");
            continue;
        }
        scored.push_back({ i, peakScore(verifier, songPeaks[i], c.offsetFrames, c.count) });
        found.scores[i] = scored.back().score - penalty;
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    Confirmer confirmer(print, state.confirm);
    auto entered = [&state, penalty](int score) { return score - penalty >= state.minScore; };
    // The candidates compared: the best few that reach the entry score,
    // known before any is read. Once one of them answers, the rest are
    // spared their reading and comparing (a catalogue's clips mostly have
    // such a first candidate); what the pass states is the same either way.
    for (size_t k = 0; k < scored.size() && int(k) < state.confirm.candidates; ++k)
        found.compared += entered(scored[k].score);
    bool settled = false;
    for (size_t k = 0; k < scored.size(); ++k) {
        const MatchCandidate& c = match.candidates[scored[k].candidate];
        SpeedMatch one;
        one.match.hasCandidate = true;
        one.match.song = c.song;
        one.match.offsetFrames = c.offsetFrames;
        one.match.count = c.count;
        one.match.score = scored[k].score;
        one.songId = ids[c.song];
        one.compared = found.compared;
        if (!settled && int(k) < state.confirm.candidates && entered(scored[k].score)) {
            one.confirmation = confirm(state, confirmer, c.song, ids[c.song], c.offsetFrames);
            found.confirmations[scored[k].candidate] = one.confirmation;
            settled = one.confirmation != INT32_MIN && falseAnswersOf(state, one) <= state.falseAnswerRate;
        }
        if (!found.match.hasCandidate || better(state, one, found)) {
            if (found.match.hasCandidate)
                one.match.background = std::max(found.match.background, found.match.count);
            found.match = one.match;
            found.songId = one.songId;
            found.confirmation = one.confirmation;
        } else {
            found.match.background = std::max(found.match.background, c.count);
        }
    }
    return found;
}

double Identifier::falseAnswersOf(const State& state, const SpeedMatch& m)
{
    const double places = double(std::max(1, m.compared)) * (2 * state.confirm.alignFrames + 1);
    return std::clamp(places * Confirmer::tail(m.confirmation / double(SCORE_PER_DEVIATION)), MIN_STATED_RATE, 1.0);
}

bool Identifier::better(const State& state, const SpeedMatch& a, const SpeedMatch& b)
{
    if (!b.match.hasCandidate)
        return a.match.hasCandidate;
    if (!a.match.hasCandidate)
        return false;
    // An answer over what is not; between answers the landmarks' score
    // ranks, as it did before answers were confirmed; between the others
    // the confirmation (a candidate compared on its frame bits at all first).
    if (answers(state, a) != answers(state, b))
        return answers(state, a);
    if (answers(state, a) || a.confirmation == b.confirmation)
        return a.match.score > b.match.score;
    return a.confirmation > b.confirmation;
}

Identification Identifier::identify(const std::vector<float>& samples) const
{
    // A song the catalogue no longer shows (removed, or one whose indexer
    // was killed half-way) is left out and the search made again.
    std::set<int64_t> excluded;
    // One state for the whole query, whatever reload() does meanwhile.
    const std::shared_ptr<const State> now = state();
    for (int attempt = 0; attempt < 4; ++attempt) {
        Identification best;
        SpeedMatch bestMatch = search(*now, samples, excluded, best.speed, best.shortlists);
        if (bestMatch.failed) {
            best.failed = true;
            return best;
        }
        if (!bestMatch.match.hasCandidate)
            return best;
        Result known = now->index->song(bestMatch.match.song, bestMatch.songId, best.song);
        if (known == RESULT_NOT_FOUND) {
            excluded.insert(bestMatch.songId);
            continue;
        }
        if (known != RESULT_OK) {
            best.failed = true;
            return best;
        }
        const MatchResult& m = bestMatch.match;
        best.hasCandidate = true;
        best.score = m.score;
        best.count = m.count;
        best.background = m.background;
        best.offsetSeconds = m.offsetFrames / FRAMES_PER_SECOND;
        best.confirmed = bestMatch.confirmation != INT32_MIN;
        best.confirmation = best.confirmed ? bestMatch.confirmation : 0;
        best.matched = answers(*now, bestMatch);
        best.expectedFalseAnswers = best.confirmed ? falseAnswersOf(*now, bestMatch) : 1.0;
        return best;
    }
    return Identification {};
}

Identifier::SpeedMatch Identifier::search(const State& state, const std::vector<float>& samples,
                                          const std::set<int64_t>& excluded, double& speed,
                                          std::vector<Identification::Shortlist>& shortlists) const
{
    SpeedMatch best;
    int compared = 0; // in every pass so far
    for (const std::vector<double>& group : m_settings.speedGroups) {
        // The speeds of a group are tried side by side, one on another thread:
        // a request then waits for one pass per group, not one per speed.
        std::vector<SpeedMatch> results(group.size());
        std::vector<std::future<void>> others;
        for (size_t i = 1; i < group.size(); ++i) {
            others.push_back(m_helpers->submit([this, &state, &samples, &results, &excluded, i, speed = group[i]] {
                results[i] = matchAtSpeed(state, samples, speed, excluded);
            }));
        }
        results[0] = matchAtSpeed(state, samples, group[0], excluded);
        for (std::future<void>& other : others)
            other.get();
        for (size_t i = 0; i < group.size(); ++i) {
            SpeedMatch& r = results[i];
            if (r.failed)
                return r;
            shortlists.push_back({ group[i], std::move(r.shortlist), std::move(r.offsets), std::move(r.counts),
                                   std::move(r.scores), std::move(r.confirmations) });
            // Every other speed is one more chance for a chance match, and the
            // songs that come closest to each other are those that differ a
            // little in tempo and key; so a match away from speed 1 must be
            // clearer by this much.
            r.match.score -= speedPenalty(group[i]);
            compared += r.compared;
            if (better(state, r, best)) {
                best = r;
                speed = group[i];
            }
        }
        best.compared = compared;
        if (answers(state, best))
            break;
    }
    return best;
}

} // namespace idserver
