// How much recognition a wider landmark hash costs in noise. A catalogue of
// a million songs needs hashes of about 30 bits, so that one hash's postings
// stay short; the pair hash holds 20. The obvious wider hash joins an anchor
// with two of its targets (32 bits); it is made here from the pairs
// themselves, so stored fingerprints would not need the audio again. Both are
// matched the same simple way (votes per song and offset, the offsets either
// side counted too; score = best count minus the best other song's) on the
// same clips, and the table shows recall and false answers per threshold.
//
//   build-bench/melodex-hashbench --music bench/data/wide --babble bench/data/babble [--songs N]
//
// (bench/run fetches both folders and builds this program.)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AudioDecoder.h"
#include "BenchSignals.h"
#include "Fingerprinter.h"
#include "Indexer.h"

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

// The pairs of one anchor come one after another (same frame, same anchor
// bin in the hash's top 8 bits): each two of its first `targets` targets
// make one wider hash, the anchor's pair hash and the second target's bin
// and frame steps (its low 12 bits).
std::vector<Key> tripletKeys(const std::vector<Landmark>& pairs, size_t targets)
{
    std::vector<Key> keys;
    for (size_t first = 0, end = 0; first < pairs.size(); first = end) {
        end = first;
        while (end < pairs.size() && pairs[end].frame == pairs[first].frame
               && pairs[end].hash >> 12 == pairs[first].hash >> 12)
            ++end;
        size_t last = std::min(end, first + targets);
        for (size_t a = first; a < last; ++a)
            for (size_t b = a + 1; b < last; ++b)
                keys.push_back({ uint64_t(pairs[a].hash) << 12 | (pairs[b].hash & 0xFFF), pairs[first].frame });
    }
    return keys;
}

struct Outcome {
    bool asked = false; // the song's clip was matched
    int truth = -1;     // the catalogue song, or -1 for a song outside it
    int best = 0, second = 0, song = -1;
};

Outcome match(const Index& index, const std::vector<Key>& query, int truth)
{
    std::unordered_map<uint64_t, int> votes; // song << 32 | biased offset
    for (const Key& k : query) {
        auto found = index.find(k.hash);
        if (found == index.end())
            continue;
        for (const Posting& p : found->second)
            ++votes[uint64_t(p.song) << 32 | uint32_t(int64_t(p.frame) - int64_t(k.frame) + (1 << 20))];
    }
    std::unordered_map<uint32_t, int> perSong;
    for (const auto& [key, count] : votes) {
        int window = count;
        for (uint64_t side : { key - 1, key + 1 })
            if (auto it = votes.find(side); it != votes.end())
                window += it->second;
        int& best = perSong[uint32_t(key >> 32)];
        best = std::max(best, window);
    }
    Outcome o;
    o.asked = true;
    o.truth = truth;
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
    }
    if (music.empty() || babbleFolder.empty()) {
        std::fprintf(stderr, "usage: melodex-hashbench --music DIR --babble DIR [--songs N] [--threads N]\n");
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
    const size_t storedTargets = size_t(catalogueSettings().fanOut), queryTargets = size_t(querySettings().fanOut);
    Index pairs, triplets;
    for (size_t s = 0; s < inCatalogue; ++s) {
        std::vector<Landmark> landmarks = catalogueSide.landmarks(songs[s]);
        for (const Key& k : pairKeys(landmarks))
            pairs[k.hash].push_back({ uint32_t(s), k.frame });
        for (const Key& k : tripletKeys(landmarks, storedTargets))
            triplets[k.hash].push_back({ uint32_t(s), k.frame });
    }
    std::printf("%zu songs in the catalogue, %zu outside; keys: %zu pair, %zu triplet\n", inCatalogue,
                songs.size() - inCatalogue, pairs.size(), triplets.size());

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
                    if (c.noise == Noise::WHITE)
                        mixAt(clip, whiteNoise(CLIP, random), c.snrDb);
                    if (c.noise == Noise::PINK)
                        mixAt(clip, pinkNoise(CLIP, random), c.snrDb);
                    if (c.noise == Noise::BABBLE)
                        mixAt(clip, babble(CLIP, voices, random), c.snrDb);
                    std::vector<Landmark> query = querySide.landmarks(clip);
                    std::vector<Key> pairQuery = pairKeys(query), tripletQuery = tripletKeys(query, queryTargets);
                    ++asked;
                    lookups[0] += pairQuery.size();
                    lookups[1] += tripletQuery.size();
                    int truth = s < inCatalogue ? int(s) : -1;
                    byPair[s] = match(pairs, pairQuery, truth);
                    byTriplet[s] = match(triplets, tripletQuery, truth);
                }
            });
        }
        for (std::thread& t : pool)
            t.join();
        std::printf("\n%s (lookups per clip: pair %zu, triplet %zu)\n", c.name.c_str(),
                    lookups[0] / std::max<size_t>(1, asked), lookups[1] / std::max<size_t>(1, asked));
        for (const auto& [name, outcomes] : { std::pair { "pair   ", &byPair }, { "triplet", &byTriplet } }) {
            std::printf("  %s", name);
            for (int threshold : { 4, 6, 8, 10, 12 }) {
                int inside = 0, right = 0, wrong = 0, outside = 0, answered = 0;
                for (const Outcome& o : *outcomes) {
                    if (!o.asked)
                        continue;
                    bool answers = o.best - o.second >= threshold;
                    if (o.truth >= 0) {
                        ++inside;
                        right += answers && o.song == o.truth;
                        wrong += answers && o.song != o.truth;
                    } else {
                        ++outside;
                        answered += answers;
                    }
                }
                std::printf("  score %2d: %5.1f%% (wrong %d, outside answered %d/%d)", threshold,
                            100.0 * right / std::max(1, inside), wrong, answered, outside);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
