// How much recognition a wider landmark hash costs in noise. A catalogue of
// a million songs needs hashes of about 30 bits, so that one hash's postings
// stay short; the pair hash holds 20. The obvious wider hash joins an anchor
// with two of its targets (32 bits); it is made here from the pairs
// themselves, so stored fingerprints would not need the audio again. Both are
// matched the same simple way (votes per song and offset, the offsets either
// side counted too; score = best count minus the best other song's) on the
// same clips, and the table shows recall and false answers per threshold.
// Then as the service decides: the ten songs with the most votes at their
// best offset are checked peak by peak (PeakVerifier), so a wider hash only
// has to put the right song on that shortlist; the table shows how often it
// does, and recall and false answers at thresholds on the checked score.
//
//   build-bench/melodex-hashbench --music bench/data/wide --babble bench/data/babble [--songs N]
//
// (bench/run fetches both folders and builds this program.)
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchSignals.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/LandmarkHasher.h"
#include "ingest/Indexer.h"
#include "match/Identifier.h"
#include "match/PeakVerifier.h"

using namespace idserver;
using namespace idbench;

namespace {

// A hash (20 or 32 bits) and its anchor frame.
struct Key {
    uint64_t hash;
    uint32_t frame;
};

struct Posting {
    uint32_t song;
    uint32_t frame;
};
using Index = std::unordered_map<uint64_t, std::vector<Posting>>;

std::vector<Key> pairKeys(const std::vector<Landmark>& landmarks)
{
    std::vector<Key> keys;
    for (const Landmark& l : landmarks)
        keys.push_back({ l.hash, l.frame });
    return keys;
}

// Each two of an anchor's first `targets` pairs, joined into one 32-bit
// hash as a cluster filed by triplets does.
std::vector<Key> tripletKeys(const std::vector<Landmark>& pairs, size_t targets)
{
    std::vector<Key> keys;
    for (const Landmark& l : LandmarkHasher::triplets(pairs, int(targets)))
        keys.push_back({ l.hash, l.frame });
    return keys;
}

struct Outcome {
    bool asked = false; // the song's clip was matched
    int truth = -1;     // the catalogue song, or -1 for a song outside it
    int best = 0, second = 0, song = -1;
    bool shortlisted = false; // the right song among the ten checked
    int checked = INT32_MIN, checkedSong = -1;
};

constexpr size_t SHORTLIST = 10;

Outcome match(const Index& index, const std::vector<Key>& query, int truth,
              const std::vector<std::vector<uint32_t>>& songPeaks, const PeakVerifier& verifier)
{
    std::unordered_map<uint64_t, int> votes; // song << 32 | biased offset
    for (const Key& k : query) {
        auto found = index.find(k.hash);
        if (found == index.end())
            continue;
        for (const Posting& p : found->second)
            ++votes[uint64_t(p.song) << 32 | uint32_t(int64_t(p.frame) - int64_t(k.frame) + (1 << 20))];
    }
    std::unordered_map<uint32_t, std::pair<int, int32_t>> best; // song: window, offset
    for (const auto& [key, count] : votes) {
        int window = count;
        for (uint64_t side : { key - 1, key + 1 })
            if (auto it = votes.find(side); it != votes.end())
                window += it->second;
        auto& b = best[uint32_t(key >> 32)];
        if (window > b.first)
            b = { window, int32_t(int64_t(key & 0xFFFFFFFF) - (1 << 20)) };
    }
    Outcome o;
    o.asked = true;
    o.truth = truth;
    std::vector<std::pair<int, uint32_t>> ranked;
    for (const auto& [song, b] : best)
        ranked.push_back({ b.first, song });
    size_t keep = std::min(ranked.size(), SHORTLIST);
    std::partial_sort(ranked.begin(), ranked.begin() + long(keep), ranked.end(), std::greater<>());
    for (size_t i = 0; i < keep; ++i) {
        uint32_t song = ranked[i].second;
        o.shortlisted |= int(song) == truth;
        const std::vector<uint32_t>& peaks = songPeaks[song];
        PeakCheck check = verifier.check(peaks.data(), peaks.data() + peaks.size(), best[song].second, 1, 0);
        int score = int(std::lround(Identifier::SCORE_PER_DEVIATION * (check.matched - check.expected)
                                    / std::sqrt(std::max(check.expected, 1.0))))
            + ranked[i].first;
        if (score > o.checked) {
            o.checked = score;
            o.checkedSong = int(song);
        }
    }
    std::unordered_map<uint32_t, int> perSong;
    for (const auto& [song, b] : best)
        perSong[song] = b.first;
    for (const auto& [song, count] : perSong) {
        if (count > o.best) {
            o.second = o.best;
            o.best = count;
            o.song = int(song);
        } else {
            o.second = std::max(o.second, count);
        }
    }
    return o;
}

// One row of the table: recall, wrong songs and outside songs answered at
// each threshold, on the score and answer `decision` gives an outcome.
void printScores(const std::vector<Outcome>& outcomes, std::initializer_list<int> thresholds,
                 const std::function<std::pair<int, int>(const Outcome&)>& decision)
{
    for (int threshold : thresholds) {
        int inside = 0, right = 0, wrong = 0, outside = 0, answered = 0;
        for (const Outcome& o : outcomes) {
            if (!o.asked)
                continue;
            auto [score, song] = decision(o);
            bool answers = score >= threshold;
            if (o.truth >= 0) {
                ++inside;
                right += answers && song == o.truth;
                wrong += answers && song != o.truth;
            } else {
                ++outside;
                answered += answers;
            }
        }
        std::printf("  score %3d: %5.1f%% (wrong %d, outside answered %d/%d)", threshold,
                    100.0 * right / std::max(1, inside), wrong, answered, outside);
    }
    std::printf("\n");
}

std::vector<std::vector<float>> decodeAll(const std::vector<std::string>& files)
{
    std::vector<std::vector<float>> out(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        if (AudioDecoder::decodeFile(files[i], out[i], error) != RESULT_OK)
            std::fprintf(stderr, "cannot decode %s: %s\n", files[i].c_str(), error.c_str());
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string music, babbleFolder;
    size_t songLimit = 1000;
    // Each two of an anchor's first this many stored targets make a triplet
    // (the catalogue keeps eight pairs an anchor: 28 triplets).
    size_t storedTargets = size_t(catalogueSettings().fanOut);
    int threads = int(std::max(1u, std::thread::hardware_concurrency() / 2));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--music")
            music = value;
        else if (name == "--babble")
            babbleFolder = value;
        else if (name == "--songs")
            songLimit = size_t(std::atoi(value.c_str()));
        else if (name == "--threads")
            threads = std::max(1, std::atoi(value.c_str()));
        else if (name == "--stored-targets")
            storedTargets = size_t(std::max(2, std::atoi(value.c_str())));
    }
    if (music.empty() || babbleFolder.empty()) {
        std::fprintf(stderr,
                     "usage: melodex-hashbench --music DIR --babble DIR [--songs N] [--threads N] "
                     "[--stored-targets N]\n");
        return 2;
    }
    std::vector<std::string> files = Indexer::audioFiles(music);
    std::mt19937 order(7);
    std::shuffle(files.begin(), files.end(), order);
    // Sound effects and jingles are left out, as in the recognition benchmark.
    std::vector<std::vector<float>> songs = decodeAll(files);
    std::erase_if(songs, [](const std::vector<float>& s) { return s.size() < size_t(30 * SAMPLE_RATE); });
    songs.resize(std::min(songs.size(), songLimit));
    std::vector<std::vector<float>> voices = decodeAll(Indexer::audioFiles(babbleFolder));

    // Nine songs in ten go into the catalogue; the rest are asked for and
    // must not be answered.
    const size_t inCatalogue = songs.size() * 9 / 10;
    const Fingerprinter catalogueSide(catalogueSettings()), querySide(querySettings());
    const size_t queryTargets = size_t(querySettings().fanOut);
    Index pairs, triplets;
    std::vector<std::vector<uint32_t>> songPeaks(inCatalogue);
    for (size_t s = 0; s < inCatalogue; ++s) {
        std::vector<Landmark> landmarks = catalogueSide.landmarks(songs[s]);
        songPeaks[s] = songPeaksOf(landmarks);
        for (const Key& k : pairKeys(landmarks))
            pairs[k.hash].push_back({ uint32_t(s), k.frame });
        for (const Key& k : tripletKeys(landmarks, storedTargets))
            triplets[k.hash].push_back({ uint32_t(s), k.frame });
    }
    size_t pairPostings = 0, tripletPostings = 0;
    for (const auto& [hash, postings] : pairs)
        pairPostings += postings.size();
    for (const auto& [hash, postings] : triplets)
        tripletPostings += postings.size();
    std::printf("%zu songs in the catalogue, %zu outside; keys: %zu pair, %zu triplet; postings: %zu pair, %zu "
                "triplet (from each two of an anchor's first %zu targets)\n",
                inCatalogue, songs.size() - inCatalogue, pairs.size(), triplets.size(), pairPostings, tripletPostings,
                storedTargets);

    const std::vector<Condition> conditions = { { "clean" },
                                                { "white 0 dB", Noise::WHITE, 0 },
                                                { "white -5 dB", Noise::WHITE, -5 },
                                                { "pink 0 dB", Noise::PINK, 0 },
                                                { "babble 0 dB", Noise::BABBLE, 0 } };
    constexpr size_t CLIP = 11 * SAMPLE_RATE;
    for (const Condition& c : conditions) {
        std::vector<Outcome> byPair(songs.size()), byTriplet(songs.size());
        std::atomic<size_t> lookups[2] = { 0, 0 }, asked { 0 };
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (size_t s = next++; s < songs.size(); s = next++) {
                    std::mt19937 random(uint32_t(s * 7919 + 13));
                    size_t from = random() % (songs[s].size() - CLIP);
                    std::vector<float> clip(songs[s].begin() + long(from), songs[s].begin() + long(from + CLIP));
                    addNoise(clip, c, voices, random);
                    std::vector<Peak> peaks = querySide.peaks(clip);
                    std::vector<Landmark> query = querySide.landmarks(peaks);
                    PeakVerifier verifier(peaks);
                    std::vector<Key> pairQuery = pairKeys(query), tripletQuery = tripletKeys(query, queryTargets);
                    ++asked;
                    lookups[0] += pairQuery.size();
                    lookups[1] += tripletQuery.size();
                    int truth = s < inCatalogue ? int(s) : -1;
                    byPair[s] = match(pairs, pairQuery, truth, songPeaks, verifier);
                    byTriplet[s] = match(triplets, tripletQuery, truth, songPeaks, verifier);
                }
            });
        }
        for (std::thread& t : pool)
            t.join();
        std::printf("\n%s (lookups per clip: pair %zu, triplet %zu)\n", c.name.c_str(),
                    lookups[0] / std::max<size_t>(1, asked), lookups[1] / std::max<size_t>(1, asked));
        for (const auto& [name, outcomes] : { std::pair { "pair   ", &byPair }, { "triplet", &byTriplet } }) {
            std::printf("  %s", name);
            printScores(*outcomes, { 4, 6, 8, 10, 12 }, [](const Outcome& o) {
                return std::pair { o.best - o.second, o.song };
            });
            int inside = 0, listed = 0;
            for (const Outcome& o : *outcomes) {
                inside += o.asked && o.truth >= 0;
                listed += o.asked && o.truth >= 0 && o.shortlisted;
            }
            std::printf("  %s checked, right song shortlisted %5.1f%%", name, 100.0 * listed / std::max(1, inside));
            printScores(*outcomes, { 60, 70, 83, 100 }, [](const Outcome& o) {
                return std::pair { o.checked, o.checkedSong };
            });
        }
        std::fflush(stdout);
    }
    return 0;
}
