// Measures the identification service on real music at scale and prints one
// table: recall@1 per condition at 100 and 1000 songs, false answers on songs
// outside the catalogue, latency, index size and indexing speed. The answer
// threshold is chosen on a separate set of tuning clips, never on the clips
// that are scored.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "BenchSignals.h"
#include "catalogue/DemoSynthesiser.h"
#include "catalogue/Indexer.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintCodec.h"
#include "match/Identifier.h"
#include "server/ReplyWriter.h"
#include "server/WavImageReader.h"
#include "server/WavImageWriter.h"

using namespace idserver;
using namespace idbench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string music, babble, out = "bench/out";
    bool quick = false;     // 100 songs only, no indexing speed: for trying settings
    bool indexSpeed = true; // measure the indexer (about a minute on one thread)
    std::string dump;       // a file to append every clip's outcome to
    FingerprintSettings catalogueSide = catalogueSettings();
    FingerprintSettings querySide = querySettings();
    double synthSeconds = 90;
    int clipsPerTrack = 1;
    double minTrackSeconds = 30; // shorter files are sound effects, not songs
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // redis://...: the largest catalogue is stored in this (empty) cluster,
    // its postings filed under `keys`, and searched there as serve does.
    std::string cluster;
    std::string keys = "pairs";
};

// The catalogue index of the song an identification names: a song stored in
// a cluster carries it in its source ("bench:N"), one added in this process
// as its id.
int catalogueIndex(const Identification& found)
{
    if (found.song.source.rfind("bench:", 0) == 0)
        return std::atoi(found.song.source.c_str() + 6);
    return int(found.song.id);
}

// A song the clips are cut from: a decoded real track, or a synthesised song
// made again from its seed whenever a clip needs it.
struct Source {
    std::string name;
    std::string package;        // the folder under --music it came from
    std::vector<float> samples; // real tracks only
    uint32_t seed = 0;          // synthesised songs only
};

// Truth of a clip whose song is not in the catalogue. The threshold is set
// and the false-answer rate is scored on real music only; the synthesised
// filler songs share one synthesiser, so how often they are mistaken for one
// another is reported apart.
constexpr int REAL_OUTSIDE = -1;
// A whole held-out track matching a real catalogue track with this score
// shares its recording (the pairs found score 700 and more); chance gives
// under 90 on an 11 s clip, and up to about 110 over a whole track.
constexpr int SHARED_AUDIO_SCORE = 300;
constexpr int SYNTH_OUTSIDE = -2;

struct Clip {
    const Source* source;
    int truth; // index in the catalogue, or one of the two above
    double start;
    const Condition* condition;
    uint32_t seed;
};

struct Outcome {
    const Source* source;
    int truth;
    int predicted;
    int score;
    const Condition* condition;
};

std::mutex dumpMutex;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void parallelFor(size_t count, int threads, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread& t : pool)
        t.join();
}

std::vector<float> songSamples(const Source& source, double synthSeconds)
{
    return source.seed ? DemoSynthesiser::song(source.seed, synthSeconds).samples : source.samples;
}

// The conditions of the table. The reverberant room also has pink noise at
// 10 dB, as a room with people and a fan would.
std::vector<Condition> conditions()
{
    std::vector<Condition> list = { { "clean" },
                                    { "white 0 dB", Noise::WHITE, 0 },
                                    { "white -5 dB", Noise::WHITE, -5 },
                                    { "pink 0 dB", Noise::PINK, 0 },
                                    { "pink -5 dB", Noise::PINK, -5 },
                                    { "babble 5 dB", Noise::BABBLE, 5 },
                                    { "babble 0 dB", Noise::BABBLE, 0 },
                                    { "speed +2 %, white 5 dB", Noise::WHITE, 5, 1.02 },
                                    { "GSM codec, white 5 dB", Noise::WHITE, 5, 1.0, true } };
    Condition room { "room 0.6 s, pink 10 dB", Noise::PINK, 10 };
    room.room = true;
    list.push_back(room);
    return list;
}

// What the phone would send for this clip: 11 s, at some level, with the
// condition's noise, speed and codec, as 16-bit samples in its WAV image.
std::vector<uint8_t> makeClip(const Clip& clip, const std::vector<float>& song,
                              const std::vector<std::vector<float>>& voices)
{
    const Condition& c = *clip.condition;
    std::mt19937 random(clip.seed);
    constexpr size_t LENGTH = 11 * SAMPLE_RATE;
    size_t from = std::min(song.size(), size_t(clip.start * SAMPLE_RATE));
    size_t take = size_t(double(LENGTH) * c.speed) + 16;
    // In a room the clip also hears the echoes of what was played before it.
    std::vector<float> impulse = c.room ? roomImpulse(0.6, random) : std::vector<float>();
    size_t before = std::min(from, impulse.size());
    std::vector<float> samples(song.begin() + long(from - before),
                               song.begin() + long(std::min(song.size(), from + take)));
    if (c.room) {
        samples = reverberate(samples, impulse);
        samples.erase(samples.begin(), samples.begin() + long(before));
    }
    if (c.speed != 1.0)
        samples = Fingerprinter::unstretch(samples, 1.0 / c.speed);
    samples.resize(LENGTH, 0.0f);
    float level = float(std::pow(10.0, -double(random() % 25) / 20.0)); // 0 to -24 dB
    for (float& v : samples)
        v *= level;
    addNoise(samples, c, voices, random);
    // Keep the phone's 16-bit range.
    limitPeak(samples, 0.99f);
    if (c.gsm)
        samples = throughGsm(samples);
    return WavImageWriter::clientImage(samples);
}

std::vector<Clip> makeClips(const std::vector<const Source*>& sources, const std::vector<int>& truths,
                            const std::vector<Condition>& conds, int perSource, uint32_t seed, double synthSeconds)
{
    std::vector<Clip> clips;
    std::mt19937 random(seed);
    for (const Condition& c : conds) {
        for (size_t s = 0; s < sources.size(); ++s) {
            double length = sources[s]->seed ? synthSeconds : double(sources[s]->samples.size()) / SAMPLE_RATE;
            for (int k = 0; k < perSource; ++k) {
                double start = std::uniform_real_distribution<double>(0, std::max(0.0, length - 12))(random);
                clips.push_back({ sources[s], truths[s], start, &c, uint32_t(random()) });
            }
        }
    }
    return clips;
}

// Identifies every clip on `options.threads` threads. With --dump, each
// clip's outcome is appended to that file as a tab-separated row (`phase`
// first), for studying scores outside the benchmark.
std::vector<Outcome> run(const Identifier& identifier, const std::vector<Clip>& clips, const Options& options,
                         const std::vector<std::vector<float>>& voices, const std::string& phase)
{
    std::vector<Outcome> outcomes(clips.size());
    parallelFor(clips.size(), options.threads, [&](size_t i) {
        const Clip& clip = clips[i];
        std::vector<uint8_t> image = makeClip(clip, songSamples(*clip.source, options.synthSeconds), voices);
        std::vector<float> samples;
        WavImageReader::read(image.data(), image.size(), samples);
        Identification found = identifier.identify(samples);
        outcomes[i]
            = { clip.source, clip.truth, found.hasCandidate ? catalogueIndex(found) : -1, found.score, clip.condition };
        if (!options.dump.empty()) {
            size_t queryLandmarks = Fingerprinter(options.querySide).landmarks(samples).size();
            std::string row = phase + "\t" + clip.source->package + "/" + clip.source->name
                + (clip.source->seed ? std::to_string(clip.source->seed) : "") + "\t" + std::to_string(clip.truth)
                + "\t" + std::to_string(outcomes[i].predicted) + "\t" + std::to_string(found.score) + "\t"
                + std::to_string(found.count) + "\t" + std::to_string(found.background) + "\t"
                + std::to_string(found.speed) + "\t" + std::to_string(queryLandmarks) + "\t" + clip.condition->name
                + "\n";
            std::lock_guard<std::mutex> lock(dumpMutex);
            FILE* f = std::fopen(options.dump.c_str(), "a");
            if (f) {
                std::fputs(row.c_str(), f);
                std::fclose(f);
            }
        }
    });
    return outcomes;
}

// The smallest threshold at which at most `limit` of the tuning clips of
// songs outside the catalogue, and of the tuning clips of songs inside it,
// get a wrong answer. Clips of real songs numbered `size` or more are not in
// a catalogue of that size and are left out.
int chooseThreshold(const std::vector<Outcome>& tuning, double limit, int size)
{
    for (int t = 1; t < 1000; ++t) {
        int negatives = 0, negativeHits = 0, positives = 0, wrong = 0;
        for (const Outcome& o : tuning) {
            bool answered = o.score >= t;
            if (o.truth == SYNTH_OUTSIDE || o.truth >= size)
                continue;
            if (o.truth == REAL_OUTSIDE) {
                ++negatives;
                negativeHits += answered;
            } else {
                ++positives;
                wrong += answered && o.predicted != o.truth;
            }
        }
        if (negativeHits <= limit * negatives && wrong <= limit * positives)
            return t;
    }
    return 1000;
}

struct Scores {
    std::map<const Condition*, std::pair<int, int>> recall; // correct, total
    std::map<std::string, std::pair<int, int>> byPackage;   // the same, all noisy conditions
    int negatives = 0, negativeHits = 0, answered = 0, wrongAnswers = 0;
    int wrongSongs = 0; // clips of a catalogue song answered with another one
    int synthNegatives = 0, synthNegativeHits = 0;
};

Scores score(const std::vector<Outcome>& outcomes, int threshold, int size)
{
    Scores s;
    for (const Outcome& o : outcomes) {
        bool answered = o.score >= threshold;
        if (o.truth >= size)
            continue;
        if (o.truth == SYNTH_OUTSIDE) {
            ++s.synthNegatives;
            s.synthNegativeHits += answered;
        } else if (o.truth == REAL_OUTSIDE) {
            ++s.negatives;
            s.negativeHits += answered;
            s.answered += answered;
            s.wrongAnswers += answered;
        } else {
            auto& [correct, total] = s.recall[o.condition];
            ++total;
            correct += answered && o.predicted == o.truth;
            if (o.condition->noise != Noise::NONE) {
                auto& [inPackage, ofPackage] = s.byPackage[o.source->package];
                ++ofPackage;
                inPackage += answered && o.predicted == o.truth;
            }
            s.answered += answered;
            s.wrongAnswers += answered && o.predicted != o.truth;
            s.wrongSongs += answered && o.predicted != o.truth;
        }
    }
    return s;
}

std::vector<std::vector<float>> loadAll(const std::vector<std::string>& files, int threads)
{
    std::vector<std::vector<float>> out(files.size());
    parallelFor(files.size(), threads, [&](size_t i) {
        std::string error;
        if (AudioDecoder::decodeFile(files[i], out[i], error) != RESULT_OK) {
            std::fprintf(stderr, "cannot decode %s: %s\n", files[i].c_str(), error.c_str());
        }
    });
    return out;
}

// "peaks=3,fanOut=8" style overrides, for trying settings without rebuilding.
void applySettings(const std::string& text, FingerprintSettings& s)
{
    std::map<std::string, int*> fields = { { "lowBin", &s.lowBin },
                                           { "highBin", &s.highBin },
                                           { "bands", &s.bandCount },
                                           { "tile", &s.tileFrames },
                                           { "peaks", &s.peaksPerTileBand },
                                           { "nf", &s.neighbourFrames },
                                           { "nb", &s.neighbourBins },
                                           { "fanOut", &s.fanOut },
                                           { "minDt", &s.minDt },
                                           { "maxDt", &s.maxDt },
                                           { "maxDf", &s.maxDf },
                                           { "smooth", &s.smoothFrames },
                                           { "whiten", &s.whitenFrames } };
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at), eq = text.find('=', at);
        if (comma == std::string::npos)
            comma = text.size();
        std::string key = text.substr(at, eq - at);
        double value = std::atof(text.substr(eq + 1, comma - eq - 1).c_str());
        if (key == "contrast")
            s.minContrast = float(value);
        else if (key == "level")
            s.levelWeight = float(value);
        else if (fields.count(key))
            *fields[key] = int(value);
        else
            std::fprintf(stderr, "unknown setting %s\n", key.c_str());
        at = comma + 1;
    }
}

double percent(int a, int b)
{
    return b ? 100.0 * a / b : 0;
}

// `--mix OUT IN...`: a song shipped as stems (one file per instrument) summed
// into one 8 kHz WAV file, scaled down only if the sum would clip.
int mixStems(int argc, char** argv)
{
    std::vector<float> sum;
    for (int i = 3; i < argc; ++i) {
        std::vector<float> stem;
        std::string error;
        if (AudioDecoder::decodeFile(argv[i], stem, error) != RESULT_OK) {
            std::fprintf(stderr, "cannot decode %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        sum.resize(std::max(sum.size(), stem.size()), 0.0f);
        for (size_t k = 0; k < stem.size(); ++k)
            sum[k] += stem[k];
    }
    limitPeak(sum, 0.99f);
    std::vector<uint8_t> wav = WavImageWriter::pcmWav(sum, SAMPLE_RATE, 1);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(wav.data(), 1, wav.size(), out) != wav.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

} // namespace

// The first `size` catalogue songs stored in the cluster (empty, or holding
// them from an earlier run), and an identifier that searches it there.
bool storeInCluster(const Options& options, const std::vector<const Source*>& songs,
                    const std::vector<std::vector<Landmark>>& prints, int size, std::unique_ptr<Catalogue>& cluster,
                    std::map<int, std::unique_ptr<Identifier>>& identifiers)
{
    if (Catalogue::open(options.cluster, false, cluster) != RESULT_OK
        || cluster->chooseKeys(options.keys == "triplets" ? Catalogue::Keys::TRIPLETS : Catalogue::Keys::PAIRS)
            != RESULT_OK) {
        std::fprintf(stderr, "cannot use the cluster %s filed by %s\n", options.cluster.c_str(), options.keys.c_str());
        return false;
    }
    Clock::time_point start = Clock::now();
    std::atomic<int> failed { 0 };
    parallelFor(std::min(songs.size(), size_t(size)), options.threads, [&](size_t i) {
        SongInfo info;
        info.source = "bench:" + std::to_string(i);
        info.title = songs[i]->name;
        info.signature = std::string(FINGERPRINT_MARK) + info.source;
        if (cluster->signatureOf(info.source) != info.signature
            && cluster->put(info, {}, FingerprintCodec::encode(prints[i])) != RESULT_OK)
            ++failed;
    });
    std::fprintf(stderr, "%d songs in the cluster (filed by %s) in %.1f s\n", size, options.keys.c_str(),
                 seconds(start));
    std::unique_ptr<Identifier> identifier;
    if (failed > 0 || Identifier::load(*cluster, identifier) != RESULT_OK) {
        std::fprintf(stderr, "the cluster did not take the catalogue\n");
        return false;
    }
    identifiers[size] = std::move(identifier);
    return true;
}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--mix")
        return mixStems(argc, argv);
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--music")
            options.music = value;
        else if (name == "--babble")
            options.babble = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--synth-seconds")
            options.synthSeconds = std::atof(value.c_str());
        else if (name == "--clips")
            options.clipsPerTrack = std::atoi(value.c_str());
        else if (name == "--threads")
            options.threads = std::atoi(value.c_str());
        else if (name == "--quick")
            options.quick = value == "1";
        else if (name == "--index-speed")
            options.indexSpeed = value == "1";
        else if (name == "--min-track-seconds")
            options.minTrackSeconds = std::atof(value.c_str());
        else if (name == "--cluster")
            options.cluster = value;
        else if (name == "--keys")
            options.keys = value;
        else if (name == "--dump")
            options.dump = value;
        else if (name == "--catalogue-settings")
            applySettings(value, options.catalogueSide);
        else if (name == "--query-settings")
            applySettings(value, options.querySide);
    }
    if (options.music.empty() || options.babble.empty()) {
        std::fprintf(stderr,
                     "usage: melodex-idbench --music DIR --babble DIR [--out DIR] [--clips N] [--threads N]\n"
                     "       [--quick 1] [--index-speed 0] [--min-track-seconds S] [--dump FILE]\n"
                     "       [--cluster redis://HOST:PORT,... [--keys pairs|triplets]]\n"
                     "       [--catalogue-settings K=V,...] [--query-settings K=V,...]\n"
                     "       melodex-idbench --mix OUT.wav STEM...\n"
                     "DIR of --music holds one folder per package; the table shows recall per package.\n");
        return 2;
    }
    std::filesystem::create_directories(options.out);

    // Indexing speed: the service's own indexer on the real tracks, from files
    // to a fresh catalogue, with all processors.
    IndexReport report, single;
    double indexSeconds = 0, singleSeconds = 0, storedBytesPerHour = 0;
    std::string speedCatalogue = options.out + "/index-speed";
    std::unique_ptr<Catalogue> catalogue;
    if (!options.quick && options.indexSpeed) {
        std::filesystem::remove_all(speedCatalogue);
        Catalogue::open(speedCatalogue, false, catalogue);
        Clock::time_point indexStart = Clock::now();
        Indexer(*catalogue, options.threads).indexPath(options.music, report);
        indexSeconds = seconds(indexStart);
        // What the folder keeps once its index file is written, as `index`
        // leaves it: the database (details, covers) and the index file.
        std::unique_ptr<Identifier> written;
        Identifier::load(*catalogue, written, catalogue->indexFile());
        double storedBytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(speedCatalogue))
            if (entry.is_regular_file())
                storedBytes += double(entry.file_size());
        storedBytesPerHour = storedBytes / (report.audioSeconds / 3600);
        std::fprintf(stderr, "indexed %d tracks, %.0f s of audio in %.2f s\n", report.indexed, report.audioSeconds,
                     indexSeconds);
        // The same on one thread, for the cost per processor.
        std::filesystem::remove_all(speedCatalogue);
        Catalogue::open(speedCatalogue, false, catalogue);
        indexStart = Clock::now();
        Indexer(*catalogue, 1).indexPath(options.music, single);
        singleSeconds = seconds(indexStart);
    }

    std::vector<std::string> files = Indexer::audioFiles(options.music);
    std::vector<std::vector<float>> decoded = loadAll(files, options.threads);
    std::vector<Source> real(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::filesystem::path relative = std::filesystem::path(files[i]).lexically_relative(options.music);
        real[i].name = std::filesystem::path(files[i]).stem().string();
        real[i].package = relative.has_parent_path() ? relative.begin()->string() : "";
        real[i].samples = std::move(decoded[i]);
    }
    std::vector<std::string> voiceFiles = Indexer::audioFiles(options.babble);
    std::vector<std::vector<float>> voices = loadAll(voiceFiles, options.threads);

    // In each package every fourth track stays out of the catalogue: the
    // first half of those for tuning the threshold, the second half for
    // scoring. The catalogue takes the packages in turn, so that its first
    // 100 songs come from all of them.
    std::map<std::string, std::vector<const Source*>> inByPackage, outByPackage;
    int silent = 0, short_ = 0;
    for (const Source& source : real) {
        // A track of silence (the soundtrack has one) cannot be identified by
        // anyone; it is left out rather than counted as a miss.
        double power = 0;
        for (float v : source.samples)
            power += double(v) * v;
        if (power / double(std::max<size_t>(1, source.samples.size())) < 1e-7) {
            ++silent;
            continue;
        }
        if (double(source.samples.size()) < options.minTrackSeconds * SAMPLE_RATE) {
            ++short_;
            continue;
        }
        size_t seen = inByPackage[source.package].size() + outByPackage[source.package].size();
        (seen % 4 == 3 ? outByPackage : inByPackage)[source.package].push_back(&source);
    }
    std::vector<const Source*> realIn, realTune, realTest, heldOut;
    for (size_t k = 0;; ++k) {
        bool any = false;
        for (auto& [package, songs] : inByPackage) {
            if (k < songs.size()) {
                realIn.push_back(songs[k]);
                any = true;
            }
        }
        if (!any)
            break;
    }
    for (auto& [package, songs] : outByPackage) {
        for (size_t i = 0; i < songs.size(); ++i) {
            heldOut.push_back(songs[i]);
            (i % 2 == 0 ? realTune : realTest).push_back(songs[i]);
        }
    }
    std::map<std::string, int> packageTracks;
    for (const Source* source : realIn)
        ++packageTracks[source->package];
    const int largest = options.quick ? 100 : 1000;
    if (realIn.size() > size_t(largest))
        realIn.resize(size_t(largest));
    std::vector<Source> synth(size_t(largest) - std::min(realIn.size(), size_t(largest))), synthOut(20);
    for (size_t i = 0; i < synth.size(); ++i)
        synth[i].seed = uint32_t(1001 + i);
    for (size_t i = 0; i < synthOut.size(); ++i)
        synthOut[i].seed = uint32_t(9001 + i);

    // Fingerprints of the catalogue songs: real ones first, then synthesised.
    std::vector<const Source*> catalogueSongs = realIn;
    for (const Source& s : synth)
        catalogueSongs.push_back(&s);
    std::vector<std::vector<Landmark>> prints(catalogueSongs.size());
    Fingerprinter fingerprinter(options.catalogueSide);
    parallelFor(catalogueSongs.size(), options.threads, [&](size_t i) {
        prints[i] = fingerprinter.landmarks(songSamples(*catalogueSongs[i], options.synthSeconds));
    });
    std::map<int, std::unique_ptr<Identifier>> identifiers;
    std::vector<int> sizes = options.quick ? std::vector<int> { 100 } : std::vector<int> { 100, 1000 };
    std::unique_ptr<Catalogue> cluster;
    if (!options.cluster.empty()) {
        sizes = { largest };
        if (!storeInCluster(options, catalogueSongs, prints, largest, cluster, identifiers))
            return 1;
    }
    for (int size : options.cluster.empty() ? sizes : std::vector<int> {}) {
        auto identifier = std::make_unique<Identifier>(options.querySide);
        for (int i = 0; i < size && i < int(catalogueSongs.size()); ++i) {
            SongInfo info;
            info.id = i;
            info.title = catalogueSongs[size_t(i)]->name;
            identifier->addSong(info, prints[size_t(i)]);
        }
        identifier->finish();
        identifiers[size] = std::move(identifier);
    }
    double realHours = 0;
    size_t realLandmarks = 0;
    for (size_t i = 0; i < realIn.size(); ++i) {
        realHours += double(realIn[i]->samples.size()) / SAMPLE_RATE / 3600;
        realLandmarks += prints[i].size();
    }

    // A held-out track that shares recorded audio with a catalogue track (a
    // game ships one piece twice, or one track contains another) is not a
    // song outside the catalogue: naming the other is right. Such a track,
    // whose whole clean recording matches a catalogue song far beyond chance,
    // is set aside.
    std::vector<std::string> shared;
    auto setAside = [&](std::vector<const Source*>& songs) {
        std::vector<Identification> found(songs.size());
        parallelFor(songs.size(), options.threads,
                    [&](size_t i) { found[i] = identifiers.rbegin()->second->identify(songs[i]->samples); });
        std::vector<const Source*> kept;
        for (size_t i = 0; i < songs.size(); ++i) {
            // Only a real catalogue track can share a recording with a real one.
            if (found[i].score >= SHARED_AUDIO_SCORE && catalogueIndex(found[i]) < int(realIn.size()))
                shared.push_back(songs[i]->package + "/" + songs[i]->name + " (" + found[i].song.title + ", score "
                                 + std::to_string(found[i].score) + ")");
            else
                kept.push_back(songs[i]);
        }
        songs = kept;
    };
    setAside(realTune);
    setAside(realTest);

    std::vector<Condition> conds = conditions();
    std::vector<int> inTruth(realIn.size());
    for (size_t i = 0; i < inTruth.size(); ++i)
        inTruth[i] = int(i);
    auto negatives = [&](const std::vector<const Source*>& realOut, size_t synthFrom, uint32_t seed, int perReal) {
        std::vector<const Source*> songs = realOut;
        for (size_t i = synthFrom; i < synthFrom + 10; ++i)
            songs.push_back(&synthOut[i]);
        std::vector<Clip> clips;
        std::vector<Clip> a = makeClips(realOut, std::vector<int>(realOut.size(), REAL_OUTSIDE), conds, perReal, seed,
                                        options.synthSeconds);
        std::vector<const Source*> synthSongs(songs.begin() + long(realOut.size()), songs.end());
        std::vector<Clip> b = makeClips(synthSongs, std::vector<int>(synthSongs.size(), SYNTH_OUTSIDE), conds, 2,
                                        seed + 1, options.synthSeconds);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Clip> tuning = makeClips(realIn, inTruth, conds, 1, 7, options.synthSeconds);
    std::vector<Clip> tuningNeg = negatives(realTune, 0, 11, 8);
    tuning.insert(tuning.end(), tuningNeg.begin(), tuningNeg.end());
    std::vector<Clip> scored = makeClips(realIn, inTruth, conds, options.clipsPerTrack, 23, options.synthSeconds);
    std::vector<Clip> scoredNeg = negatives(realTest, 10, 29, 8);
    scored.insert(scored.end(), scoredNeg.begin(), scoredNeg.end());

    std::map<int, Scores> results;
    std::map<int, int> thresholds;
    for (auto& [size, identifier] : identifiers) {
        Clock::time_point start = Clock::now();
        thresholds[size]
            = chooseThreshold(run(*identifier, tuning, options, voices, "tune" + std::to_string(size)), 0.005, size);
        results[size]
            = score(run(*identifier, scored, options, voices, "score" + std::to_string(size)), thresholds[size], size);
        std::fprintf(stderr, "%d songs: %zu tuning and %zu scored clips in %.1f s\n", size, tuning.size(),
                     scored.size(), seconds(start));
    }

    // Latency at 1000 songs, one request at a time: from the WAV image to the
    // reply bytes, on every fifth scored clip (songs inside and outside), and
    // apart for the clips of songs outside, which no speed matches.
    int biggest = identifiers.rbegin()->first;
    Identifier& big = *identifiers[biggest];
    big.setMinScore(thresholds[biggest]);
    ServiceConfig config;
    ReplyWriter writer(config);
    std::vector<double> latencies, insideLatencies, outsideLatencies;
    for (size_t i = 0; i < scored.size(); i += 5) {
        const Clip& clip = scored[i];
        std::vector<uint8_t> image = makeClip(clip, songSamples(*clip.source, options.synthSeconds), voices);
        Clock::time_point start = Clock::now();
        std::vector<float> samples;
        WavImageReader::read(image.data(), image.size(), samples);
        std::string reply = writer.write(big.identify(samples), "http://127.0.0.1:8080");
        latencies.push_back(seconds(start) * 1000);
        (clip.truth < 0 ? outsideLatencies : insideLatencies).push_back(latencies.back());
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(outsideLatencies.begin(), outsideLatencies.end());
    std::sort(insideLatencies.begin(), insideLatencies.end());
    double insideMedian = insideLatencies.empty() ? 0 : insideLatencies[insideLatencies.size() / 2];
    double median = latencies[latencies.size() / 2];
    double outsideMedian = outsideLatencies.empty() ? 0 : outsideLatencies[outsideLatencies.size() / 2];
    double p99 = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];

    std::string table;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        table += line;
    };
    add("Melodex identification benchmark: %zu real tracks of %zu packages in the catalogue (%.2f h), %zu held "
        "out, %d silent and %d shorter than %.0f s left out; synthesised songs of %.0f s fill it to 100 and "
        "1000 songs\n",
        realIn.size(), packageTracks.size(), realHours, heldOut.size(), silent, short_, options.minTrackSeconds,
        options.synthSeconds);
    add("held out but sharing recorded audio with a catalogue track, so not counted as outside it: %s\n",
        shared.empty() ? "none"
                       : std::accumulate(std::next(shared.begin()), shared.end(), shared[0],
                                         [](std::string a, const std::string& b) { return std::move(a) + ", " + b; })
                             .c_str());
    add("11 s clips at 8 kHz, 16-bit, random level 0 to -24 dB, %d clips per real track and condition\n\n",
        options.clipsPerTrack);
    auto header = [&](const char* first) {
        add("%-28s", first);
        for (int size : sizes)
            add(" %9s %4d", "recall@1", size);
        add("\n");
    };
    header("condition (real music)");
    for (const Condition& c : conds) {
        add("%-28s", c.name.c_str());
        for (int size : sizes) {
            auto [correct, total] = results[size].recall[&c];
            add(" %7.1f%% (%4d)", percent(correct, total), total);
        }
        add("\n");
    }
    add("\n");
    header("package (noisy conditions)");
    for (auto& [package, tracks] : packageTracks) {
        add("%-28s", (package + " (" + std::to_string(tracks) + ")").c_str());
        for (int size : sizes) {
            auto [correct, total] = results[size].byPackage[package];
            add(" %7.1f%% (%4d)", percent(correct, total), total);
        }
        add("\n");
    }
    for (int size : sizes) {
        const Scores& s = results[size];
        add("\n%4d songs: threshold %d (chosen on %zu tuning clips); songs outside the catalogue answered: %d of %d "
            "(%.2f%%); wrong catalogue song: %d; synthesised songs outside answered: %d of %d",
            size, thresholds[size], tuning.size(), s.negativeHits, s.negatives, percent(s.negativeHits, s.negatives),
            s.wrongSongs, s.synthNegativeHits, s.synthNegatives);
    }
    add("\n\nlatency at %d songs, one request at a time, WAV image to reply (%zu requests): median %.1f ms, "
        "99th percentile %.1f ms; songs in the catalogue (%zu): median %.1f ms; songs outside it (%zu): median %.1f "
        "ms\n",
        biggest, latencies.size(), median, p99, insideLatencies.size(), insideMedian, outsideLatencies.size(),
        outsideMedian);
    add("index: %.2f MB stored per hour of audio (%.0f landmarks/s; database and index file)\n",
        storedBytesPerHour / 1e6, double(realLandmarks) / (realHours * 3600));
    if (!options.quick && options.indexSpeed)
        add("indexing: %.0f s of audio in %.2f s = %.0f x real time with %d threads, %.0f x on one thread (decode Ogg, "
            "resample, fingerprint, store)\n",
            report.audioSeconds, indexSeconds, report.audioSeconds / indexSeconds, options.threads,
            single.audioSeconds / singleSeconds);
    std::fputs(table.c_str(), stdout);
    FILE* out = std::fopen((options.out + "/results.txt").c_str(), "w");
    if (out) {
        std::fputs(table.c_str(), out);
        std::fclose(out);
    }
    return 0;
}
