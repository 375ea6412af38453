#include "match/Identifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/Log.h"
#include "match/PeakVerifier.h"

namespace idserver {

Result Identifier::load(Catalogue& catalogue, std::unique_ptr<Identifier>& out, Catalogue::IndexUse use,
                        const IdentifierSettings& settings)
{
    std::unique_ptr<CatalogueIndex> index;
    Result result = catalogue.openIndex(use, index);
    if (result != RESULT_OK)
        return result;
    auto identifier = std::make_unique<Identifier>(querySettings(), settings);
    identifier->m_catalogue = &catalogue;
    identifier->m_use = use;
    identifier->useIndex(std::move(index));
    out = std::move(identifier);
    return RESULT_OK;
}

Result Identifier::refreshKeptIndex(Catalogue& catalogue)
{
    std::unique_ptr<CatalogueIndex> index;
    Result result = catalogue.refreshIndex(index);
    if (index)
        Identifier().useIndex(std::move(index));
    return result;
}

Result Identifier::reload()
{
    if (!m_catalogue)
        return RESULT_UNSUPPORTED;
    std::unique_ptr<CatalogueIndex> index;
    Result result = m_catalogue->openIndex(m_use, index);
    if (result != RESULT_OK)
        return result;
    useIndex(std::move(index), false);
    return RESULT_OK;
}

void Identifier::useIndex(std::shared_ptr<const CatalogueIndex> index, bool tell)
{
    auto next = std::make_shared<State>();
    next->index = std::move(index);
    next->model = FalseAnswerModel(next->index->seconds());
    next->minScore = m_fixedMinScore ? m_fixedScore : next->model.threshold(m_falseAnswerRate);
    if (tell)
        logLine("Identifier::load", next->index->describe(next->minScore));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = std::move(next);
}

void Identifier::rethreshold()
{
    useIndex(state()->index, false);
}

void Identifier::addSong(const SongInfo& song, const std::vector<Landmark>& landmarks)
{
    m_added->add(song, landmarks);
}

void Identifier::finish()
{
    m_added->finish();
    rethreshold();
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
    return score >= m_settings.confidentFactor * minScore();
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
    std::vector<Peak> peaks = speed == 1.0 ? m_queryFingerprinter.peaks(samples)
                                           : m_queryFingerprinter.peaks(Fingerprinter::unstretch(samples, speed));
    const Fingerprinter& pairing = speed == 1.0 ? m_queryFingerprinter : m_offSpeedFingerprinter;
    std::vector<Landmark> pairs = pairing.landmarks(peaks);
    SpeedMatch found;
    CatalogueIndex::QueryPostings postings;
    if (state.index->postings(pairs, pairing.settings().fanOut, excluded, postings) != RESULT_OK) {
        found.failed = true;
        return found;
    }
    MatchResult match = Matcher(*postings.index).match(*postings.landmarks);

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
    return verify(match, peaks, *postings.ids, songPeaks, excluded);
}

Identifier::SpeedMatch Identifier::verify(const MatchResult& match, const std::vector<Peak>& peaks,
                                          const std::vector<int64_t>& ids,
                                          const std::vector<HashIndex::PeakRange>& songPeaks,
                                          const std::set<int64_t>& excluded) const
{
    SpeedMatch found;
    PeakVerifier verifier(peaks);
    for (const MatchCandidate& c : match.candidates) {
        found.shortlist.push_back(ids[c.song]);
        found.offsets.push_back(c.offsetFrames);
        found.counts.push_back(c.count);
    }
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
        int score = peakScore(verifier, songPeaks[i], c.offsetFrames, c.count);
        if (found.match.hasCandidate && score <= found.match.score) {
            found.match.background = std::max(found.match.background, c.count);
            continue;
        }
        if (found.match.hasCandidate)
            found.match.background = std::max(found.match.background, found.match.count);
        found.match.hasCandidate = true;
        found.match.song = c.song;
        found.match.offsetFrames = c.offsetFrames;
        found.match.count = c.count;
        found.match.score = score;
        found.songId = ids[c.song];
    }
    return found;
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
        best.matched = m.score >= now->minScore;
        best.expectedFalseAnswers = now->model.expectedFalseAnswers(m.score);
        return best;
    }
    return Identification {};
}

Identifier::SpeedMatch Identifier::search(const State& state, const std::vector<float>& samples,
                                          const std::set<int64_t>& excluded, double& speed,
                                          std::vector<Identification::Shortlist>& shortlists) const
{
    SpeedMatch best;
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
            shortlists.push_back({ group[i], std::move(r.shortlist), std::move(r.offsets), std::move(r.counts) });
            // Every other speed is one more chance for a chance match, and the
            // songs that come closest to each other are those that differ a
            // little in tempo and key; so a match away from speed 1 must be
            // clearer by this much.
            r.match.score -= speedPenalty(group[i]);
            if (r.match.hasCandidate && (!best.match.hasCandidate || r.match.score > best.match.score)) {
                best = r;
                speed = group[i];
            }
        }
        if (best.match.hasCandidate && best.match.score >= state.minScore)
            break;
    }
    return best;
}

} // namespace idserver
