#include "Identifier.h"

#include <future>

#include "FingerprintCodec.h"
#include "Log.h"

namespace idserver {

namespace {
// Playback speeds tried in turn, nearest first. Landmark hashes tolerate
// about half a percent of speed error, so steps of one percent cover +-2.5 %.
// The search stops early only on a confident match: a clip at the wrong
// speed can still pass the threshold on a short stretch of a song that
// repeats itself, and a later group may then find it at the right speed.
constexpr int CONFIDENT_FACTOR = 2;
constexpr int OFF_SPEED_PENALTY = 4;
const std::vector<std::vector<double>> SPEED_GROUPS = { { 1.0 }, { 0.99, 1.01 }, { 0.98, 1.02 } };
} // namespace

Result Identifier::load(Catalogue& catalogue, std::unique_ptr<Identifier>& out, const std::string& indexFile)
{
    auto identifier = std::make_unique<Identifier>();
    if (!indexFile.empty() && identifier->mapIndex(catalogue, indexFile) == RESULT_OK) {
        logLine("Identifier::load",
                std::to_string(identifier->songCount()) + " songs, "
                    + std::to_string(identifier->m_index.postingCount()) + " landmarks, mapped from " + indexFile);
        out = std::move(identifier);
        return RESULT_OK;
    }
    identifier = std::make_unique<Identifier>();
    int damaged = 0;
    int64_t generation = 0;
    std::vector<Landmark> landmarks;
    Result result = catalogue.forEachFingerprint(
        [&](const SongInfo& song, const uint8_t* bytes, size_t size) {
            if (!FingerprintCodec::decode(bytes, size, landmarks)) {
                logLine("Identifier::load", "damaged fingerprint skipped: " + song.source);
                ++damaged;
                return;
            }
            identifier->addSong(song, landmarks);
        },
        &generation);
    if (result != RESULT_OK)
        return result;
    identifier->finish();
    std::string stored;
    if (!indexFile.empty()) {
        stored = identifier->m_index.writeFile(indexFile, generation, identifier->m_songIds) == RESULT_OK
            ? ", written to " + indexFile
            : ", not kept (" + indexFile + " cannot be written)";
    }
    logLine("Identifier::load",
            std::to_string(identifier->songCount()) + " songs, " + std::to_string(identifier->m_index.postingCount())
                + " landmarks" + stored);
    out = std::move(identifier);
    return RESULT_OK;
}

Result Identifier::mapIndex(Catalogue& catalogue, const std::string& indexFile)
{
    int64_t generation = 0;
    if (catalogue.generation(generation) != RESULT_OK || m_index.mapFile(indexFile, generation, m_songIds) != RESULT_OK)
        return RESULT_NOT_FOUND;
    // Songs are read from the catalogue when they are the answer, so a
    // start reads nothing but the file's header.
    m_catalogue = &catalogue;
    return RESULT_OK;
}

void Identifier::addSong(const SongInfo& song, const std::vector<Landmark>& landmarks)
{
    m_index.add(uint32_t(m_songs.size()), landmarks);
    m_songs.push_back(song);
    m_songIds.push_back(song.id);
}

void Identifier::finish()
{
    m_index.finish();
}

bool Identifier::songInfo(uint32_t song, SongInfo& info) const
{
    if (!m_catalogue) {
        info = m_songs[song];
        return true;
    }
    // A song removed since the index was mapped is no longer an answer.
    return song < m_songIds.size() && m_catalogue->song(m_songIds[song], info) == RESULT_OK;
}

MatchResult Identifier::matchAtSpeed(const std::vector<float>& samples, double speed) const
{
    Matcher matcher(m_index);
    if (speed == 1.0)
        return matcher.match(m_queryFingerprinter.landmarks(samples));
    return matcher.match(m_queryFingerprinter.landmarks(Fingerprinter::unstretch(samples, speed)));
}

Identification Identifier::identify(const std::vector<float>& samples) const
{
    Identification best;
    MatchResult bestMatch;
    for (const std::vector<double>& group : SPEED_GROUPS) {
        // The speeds of a group are tried side by side, one on another thread:
        // a request then waits for one pass per group, not one per speed.
        std::vector<MatchResult> results(group.size());
        std::vector<std::future<void>> others;
        for (size_t i = 1; i < group.size(); ++i) {
            others.push_back(m_helpers->submit(
                [this, &samples, &results, i, speed = group[i]] { results[i] = matchAtSpeed(samples, speed); }));
        }
        results[0] = matchAtSpeed(samples, group[0]);
        for (std::future<void>& other : others)
            other.get();
        for (size_t i = 0; i < group.size(); ++i) {
            MatchResult& m = results[i];
            // Every other speed is one more chance for a chance match, and the
            // songs that come closest to each other are those that differ a
            // little in tempo and key; so a match away from speed 1 must be
            // clearer by this much.
            if (group[i] != 1.0)
                m.score -= OFF_SPEED_PENALTY;
            if (m.hasCandidate && (!bestMatch.hasCandidate || m.score > bestMatch.score)) {
                bestMatch = m;
                best.speed = group[i];
            }
        }
        if (bestMatch.hasCandidate && bestMatch.score >= CONFIDENT_FACTOR * m_minScore)
            break;
    }
    if (!bestMatch.hasCandidate)
        return best;
    if (!songInfo(bestMatch.song, best.song))
        return best;
    best.hasCandidate = true;
    best.score = bestMatch.score;
    best.count = bestMatch.count;
    best.background = bestMatch.background;
    best.offsetSeconds = bestMatch.offsetFrames / FRAMES_PER_SECOND;
    best.matched = bestMatch.score >= m_minScore;
    return best;
}

} // namespace idserver
