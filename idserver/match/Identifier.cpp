#include "match/Identifier.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/Log.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/LandmarkHasher.h"
#include "index/SongNumbers.h"
#include "match/PeakVerifier.h"

namespace idserver {

Result Identifier::load(Catalogue& catalogue, std::unique_ptr<Identifier>& out,
                        [[maybe_unused]] const std::string& indexFile, const IdentifierSettings& settings)
{
    auto identifier = std::make_unique<Identifier>(querySettings(), settings);
    if (catalogue.answersLookups()) {
        identifier->m_remote = true;
        identifier->m_catalogue = &catalogue;
        // The songs' lengths size the chance of a false answer; a cluster
        // gives them once, at the start.
        std::vector<SongInfo> songs;
        if (catalogue.list(songs) != RESULT_OK)
            return RESULT_IO_ERROR;
        double seconds = 0;
        for (const SongInfo& song : songs)
            seconds += song.seconds;
        identifier->setState(identifier->stateOf(SegmentedIndex(), seconds, 0));
        logLine("Identifier::load",
                "searching the catalogue where it is kept: " + std::to_string(songs.size()) + " songs, "
                    + hoursText(seconds) + ", answers from score " + std::to_string(identifier->minScore()));
        out = std::move(identifier);
        return RESULT_OK;
    }
    // A folder keeps its index in segments: writers have put their songs in
    // one before this, so the index is mapped as the segments have it.
    const Result mapped = identifier->mapIndex(catalogue);
    if (mapped == RESULT_UNSUPPORTED && !catalogue.commitPoint().empty())
        return mapped; // every song fingerprinted by an earlier version: nothing to serve
    if (mapped == RESULT_OK) {
        std::shared_ptr<const State> state = identifier->state();
        logLine("Identifier::load",
                std::to_string(state->index.liveSongCount()) + " songs, " + std::to_string(state->index.postingCount())
                    + " landmarks, " + hoursText(state->model.catalogueSeconds()) + ", answers from score "
                    + std::to_string(state->minScore) + ", mapped from " + std::to_string(state->index.pieceCount())
                    + " segments");
        out = std::move(identifier);
        return RESULT_OK;
    }
    identifier = std::make_unique<Identifier>(querySettings(), settings);
    int damaged = 0, outdated = 0;
    std::vector<Landmark> landmarks;
    Result result = catalogue.forEachFingerprint([&](const SongInfo& song, const uint8_t* bytes, size_t size) {
        if (!isCurrentFingerprint(song.signature)) {
            ++outdated;
            return;
        }
        if (!FingerprintCodec::decode(bytes, size, landmarks)) {
            logLine("Identifier::load", "damaged fingerprint skipped: " + song.source);
            ++damaged;
            return;
        }
        identifier->addSong(song, landmarks);
    });
    if (result != RESULT_OK)
        return result;
    if (outdated > 0) {
        logLine("Identifier::load",
                std::to_string(outdated)
                    + " songs were fingerprinted by an earlier version and are left out: index their files again "
                      "(that fingerprints them anew) or build the catalogue again");
        if (identifier->m_buildingSongs.empty())
            return RESULT_UNSUPPORTED;
    }
    identifier->finish();
    std::shared_ptr<const State> state = identifier->state();
    logLine("Identifier::load",
            std::to_string(state->index.songCount()) + " songs, " + std::to_string(state->index.postingCount())
                + " landmarks, " + hoursText(state->model.catalogueSeconds()) + ", answers from score "
                + std::to_string(state->minScore));
    out = std::move(identifier);
    return RESULT_OK;
}

Result Identifier::mapIndex(Catalogue& catalogue)
{
    SegmentedIndex index;
    int64_t changedMs = 0;
    Result result = catalogue.openIndex(index, changedMs);
    if (result != RESULT_OK)
        return result;
    // Songs are read from the catalogue when they are the answer, so a
    // start reads nothing but the segments' headers and ids.
    m_catalogue = &catalogue;
    const double seconds = indexedSeconds(index);
    setState(stateOf(std::move(index), seconds, changedMs));
    return RESULT_OK;
}

Result Identifier::reload()
{
    if (m_remote || !m_catalogue)
        return RESULT_UNSUPPORTED;
    return mapIndex(*m_catalogue);
}

void Identifier::setState(std::shared_ptr<State> state)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = std::move(state);
}

int Identifier::thresholdFor(const FalseAnswerModel& model) const
{
    return m_fixedMinScore ? m_fixedScore : model.threshold(m_falseAnswerRate);
}

std::shared_ptr<Identifier::State> Identifier::stateOf(SegmentedIndex index, double seconds, int64_t changedMs) const
{
    auto state = std::make_shared<State>();
    state->index = std::move(index);
    state->model = FalseAnswerModel(seconds);
    state->minScore = thresholdFor(state->model);
    state->changedMs = changedMs;
    return state;
}

void Identifier::addSong(const SongInfo& song, const std::vector<Landmark>& landmarks)
{
    m_building->add(uint32_t(m_buildingSongs.size()), landmarks);
    m_buildingSongs.push_back(song);
}

void Identifier::finish()
{
    m_building->finish();
    std::vector<int64_t> ids;
    for (const SongInfo& song : m_buildingSongs)
        ids.push_back(song.id);
    SegmentedIndex index;
    index.addPiece(std::shared_ptr<const HashIndex>(std::move(m_building)), std::move(ids));
    m_building = std::make_unique<HashIndex>();
    const double seconds = indexedSeconds(index);
    std::shared_ptr<State> state = stateOf(std::move(index), seconds, 0);
    state->songs = std::move(m_buildingSongs);
    m_buildingSongs.clear();
    setState(std::move(state));
}

double Identifier::indexedSeconds(const SegmentedIndex& index)
{
    // A song lasts to about its last peak; its peaks are at hand in the
    // index, so a start reads nothing more.
    double frames = 0;
    std::vector<uint32_t> unpacked; // a song's peaks, when the index keeps them packed
    for (uint32_t song = 0; song < index.songCount(); ++song) {
        HashIndex::PeakRange peaks = index.songPeaks(song, unpacked);
        if (peaks.begin != peaks.end)
            frames += double((peaks.end[-1] >> 8) + 1);
    }
    return frames / FRAMES_PER_SECOND;
}

void Identifier::setFalseAnswerRate(double rate)
{
    m_falseAnswerRate = rate;
    m_fixedMinScore = false;
    std::shared_ptr<const State> now = state();
    auto changed = std::make_shared<State>(*now);
    changed->minScore = thresholdFor(changed->model);
    setState(std::move(changed));
}

void Identifier::setMinScore(int minScore)
{
    m_fixedScore = minScore;
    m_fixedMinScore = true;
    std::shared_ptr<const State> now = state();
    auto changed = std::make_shared<State>(*now);
    changed->minScore = minScore;
    setState(std::move(changed));
}

std::string Identifier::hoursText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f hours", seconds / 3600);
    return text;
}

Result Identifier::songInfo(const State& state, const SpeedMatch& found, SongInfo& info) const
{
    if (!m_catalogue) {
        info = state.songs[found.match.song];
        return RESULT_OK;
    }
    // Read from the catalogue: a song removed since the index was mapped,
    // or not complete in a cluster, is not found. A cluster's postings are
    // read as they are, so a song fingerprinted by an earlier version is
    // recognised here and never answered, as a folder leaves it out.
    Result result = m_catalogue->song(found.songId, info);
    if (result == RESULT_OK && !isCurrentFingerprint(info.signature)) {
        logLine("Identifier::songInfo",
                "left out, fingerprinted by an earlier version (index it again): " + info.source);
        return RESULT_NOT_FOUND;
    }
    return result;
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
    if (number >= now->index.songCount())
        return RESULT_NOT_FOUND;
    SpeedMatch found;
    found.match.song = number;
    found.songId = now->index.songIds()[number];
    return songInfo(*now, found, info);
}

Identifier::SpeedMatch Identifier::matchAtSpeed(const State& state, const std::vector<float>& samples, double speed,
                                                const std::set<int64_t>& excluded) const
{
    std::vector<Peak> peaks = speed == 1.0 ? m_queryFingerprinter.peaks(samples)
                                           : m_queryFingerprinter.peaks(Fingerprinter::unstretch(samples, speed));
    const Fingerprinter& pairing = speed == 1.0 ? m_queryFingerprinter : m_offSpeedFingerprinter;
    std::vector<Landmark> query = pairing.landmarks(peaks);
    if (m_remote)
        return matchRemote(peaks, query, pairing.settings().fanOut, excluded);
    MatchResult match = Matcher(state.index).match(query);
    std::vector<std::vector<uint32_t>> unpacked(match.candidates.size());
    std::vector<HashIndex::PeakRange> songPeaks;
    for (size_t i = 0; i < match.candidates.size(); ++i)
        songPeaks.push_back(state.index.songPeaks(match.candidates[i].song, unpacked[i]));
    return verify(match, peaks, state.index.songIds(), songPeaks, excluded);
}

std::vector<Landmark> Identifier::lookupLandmarks(Catalogue::Keys keys, const std::vector<Landmark>& pairs, int fanOut)
{
    return keys == Catalogue::Keys::TRIPLETS ? LandmarkHasher::triplets(pairs, fanOut) : pairs;
}

// Against a catalogue that answers lookups: the postings of the query's
// hashes are fetched in one pipeline per node and put in a small index of
// their own, which the same matcher searches; then the peaks of the songs
// it found, in one more.
Identifier::SpeedMatch Identifier::matchRemote(const std::vector<Peak>& peaks, const std::vector<Landmark>& pairs,
                                               int fanOut, const std::set<int64_t>& excluded) const
{
    SpeedMatch found;
    const std::vector<Landmark> query = lookupLandmarks(m_catalogue->keys(), pairs, fanOut);
    std::vector<uint32_t> hashes;
    for (const Landmark& l : query)
        hashes.push_back(l.hash);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    std::vector<uint32_t> starts;
    std::vector<Posting> postings;
    if (m_catalogue->lookup(hashes, starts, postings) != RESULT_OK) {
        found.failed = true;
        return found;
    }
    if (!excluded.empty())
        SongNumbers::leaveOut([&](uint32_t song) { return excluded.count(song) > 0; }, starts, postings);
    std::vector<int64_t> ids = SongNumbers::renumber(postings);
    HashIndex local;
    local.adoptSparse(std::move(hashes), std::move(starts), std::move(postings), ids.size());
    MatchResult match = Matcher(local).match(query);

    int32_t lastFrame = 0;
    for (const Peak& p : peaks)
        lastFrame = std::max(lastFrame, p.frame);
    std::vector<Catalogue::PeakAsk> asks;
    for (const MatchCandidate& c : match.candidates) {
        int64_t from = std::max<int64_t>(0, int64_t(c.offsetFrames) - 1);
        int64_t to = std::max<int64_t>(from, int64_t(c.offsetFrames) + lastFrame + 1);
        asks.push_back({ ids[c.song], uint32_t(from), uint32_t(to) });
    }
    std::vector<std::vector<uint32_t>> fetched;
    if (m_catalogue->songPeaks(asks, fetched) != RESULT_OK) {
        found.failed = true;
        return found;
    }
    std::vector<HashIndex::PeakRange> songPeaks;
    for (const std::vector<uint32_t>& one : fetched)
        songPeaks.push_back({ one.data(), one.data() + one.size() });
    return verify(match, peaks, ids, songPeaks, excluded);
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
        Result known = songInfo(*now, bestMatch, best.song);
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
