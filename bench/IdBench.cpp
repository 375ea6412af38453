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
#include <thread>

#include "AudioDecoder.h"
#include "BenchSignals.h"
#include "DemoSynthesiser.h"
#include "FingerprintCodec.h"
#include "Identifier.h"
#include "Indexer.h"
#include "ReplyWriter.h"
#include "WavImageReader.h"
#include "WavImageWriter.h"

using namespace idserver;
using namespace idbench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string music, babble, out = "bench/out";
    bool quick = false;
    std::string
        dump; // a file to append every clip's outcome to  // 100 songs and a few conditions, for trying settings
    FingerprintSettings catalogueSide = catalogueSettings();
    FingerprintSettings querySide = querySettings();
    double synthSeconds = 90;
    int clipsPerTrack = 4;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
};

// A song the clips are cut from: a decoded real track, or a synthesised song
// made again from its seed whenever a clip needs it.
struct Source {
    std::string name;
    std::vector<float> samples; // real tracks only
    uint32_t seed = 0;          // synthesised songs only
};

// Truth of a clip whose song is not in the catalogue. The threshold is set
// and the false-answer rate is scored on real music only; the synthesised
// filler songs share one synthesiser, so how often they are mistaken for one
// another is reported apart.
constexpr int REAL_OUTSIDE = -1;
constexpr int SYNTH_OUTSIDE = -2;

struct Clip {
    const Source* source;
    int truth; // index in the catalogue, or one of the two above
    double start;
    const Condition* condition;
    uint32_t seed;
};

struct Outcome {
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

std::vector<Condition> conditions(bool quick)
{
    if (quick) {
        return { { "clean" },
                 { "white 0 dB", Noise::WHITE, 0 },
                 { "white -5 dB", Noise::WHITE, -5 },
                 { "pink 0 dB", Noise::PINK, 0 },
                 { "babble 0 dB", Noise::BABBLE, 0 },
                 { "speed +2 %", Noise::NONE, 0, 1.02 },
                 { "GSM codec, white 5 dB", Noise::WHITE, 5, 1.0, true } };
    }
    std::vector<Condition> list = { { "clean" } };
    for (auto [noise, name] :
         { std::pair { Noise::WHITE, "white" }, { Noise::PINK, "pink" }, { Noise::BABBLE, "babble" } }) {
        for (double snr : { 15.0, 5.0, 0.0, -5.0 }) {
            list.push_back({ std::string(name) + " " + std::to_string(int(snr)) + " dB", noise, snr });
        }
    }
    list.push_back({ "speed +2 %", Noise::NONE, 0, 1.02 });
    list.push_back({ "speed -2 %", Noise::NONE, 0, 0.98 });
    list.push_back({ "speed +2 %, white 5 dB", Noise::WHITE, 5, 1.02 });
    list.push_back({ "GSM codec, white 5 dB", Noise::WHITE, 5, 1.0, true });
    list.push_back({ "GSM codec, babble 5 dB", Noise::BABBLE, 5, 1.0, true });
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
    std::vector<float> samples(song.begin() + long(from), song.begin() + long(std::min(song.size(), from + take)));
    if (c.speed != 1.0)
        samples = Fingerprinter::unstretch(samples, 1.0 / c.speed);
    samples.resize(LENGTH, 0.0f);
    float level = float(std::pow(10.0, -double(random() % 25) / 20.0)); // 0 to -24 dB
    for (float& v : samples)
        v *= level;
    if (c.noise == Noise::WHITE)
        mixAt(samples, whiteNoise(LENGTH, random), c.snrDb);
    if (c.noise == Noise::PINK)
        mixAt(samples, pinkNoise(LENGTH, random), c.snrDb);
    if (c.noise == Noise::BABBLE)
        mixAt(samples, babble(LENGTH, voices, random), c.snrDb);
    // Keep the phone's 16-bit range: loud noise is limited, not wrapped.
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    if (peak > 0.99f) {
        for (float& v : samples)
            v *= 0.99f / peak;
    }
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

std::vector<Outcome> run(const Identifier& identifier, const std::vector<Clip>& clips, const Options& options,
                         const std::vector<std::vector<float>>& voices)
{
    std::vector<Outcome> outcomes(clips.size());
    parallelFor(clips.size(), options.threads, [&](size_t i) {
        const Clip& clip = clips[i];
        std::vector<uint8_t> image = makeClip(clip, songSamples(*clip.source, options.synthSeconds), voices);
        std::vector<float> samples;
        WavImageReader::read(image.data(), image.size(), samples);
        Identification found = identifier.identify(samples);
        outcomes[i] = { clip.truth, found.hasCandidate ? int(found.song.id) : -1, found.score, clip.condition };
        if (!options.dump.empty()) {
            std::string row = clip.source->name + (clip.source->seed ? std::to_string(clip.source->seed) : "") + "\t"
                + std::to_string(clip.truth) + "\t" + std::to_string(outcomes[i].predicted) + "\t"
                + std::to_string(found.score) + "\t" + std::to_string(found.count) + "\t"
                + std::to_string(found.background) + "\t" + clip.condition->name + "\n";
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
// get a wrong answer.
int chooseThreshold(const std::vector<Outcome>& tuning, double limit)
{
    for (int t = 1; t < 1000; ++t) {
        int negatives = 0, negativeHits = 0, positives = 0, wrong = 0;
        for (const Outcome& o : tuning) {
            bool answered = o.score >= t;
            if (o.truth == SYNTH_OUTSIDE)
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
    int negatives = 0, negativeHits = 0, answered = 0, wrongAnswers = 0;
    int synthNegatives = 0, synthNegativeHits = 0;
};

Scores score(const std::vector<Outcome>& outcomes, int threshold)
{
    Scores s;
    for (const Outcome& o : outcomes) {
        bool answered = o.score >= threshold;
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
            s.answered += answered;
            s.wrongAnswers += answered && o.predicted != o.truth;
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

} // namespace

int main(int argc, char** argv)
{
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
        else if (name == "--dump")
            options.dump = value;
        else if (name == "--catalogue-settings")
            applySettings(value, options.catalogueSide);
        else if (name == "--query-settings")
            applySettings(value, options.querySide);
    }
    if (options.music.empty() || options.babble.empty()) {
        std::fprintf(stderr, "usage: melodex-idbench --music DIR --babble DIR [--out DIR] [--clips N]\n");
        return 2;
    }
    std::filesystem::create_directories(options.out);

    // Indexing speed: the service's own indexer on the real tracks, from files
    // to a fresh catalogue, with all processors.
    std::string speedCatalogue = options.out + "/index-speed";
    std::filesystem::remove_all(speedCatalogue);
    std::unique_ptr<Catalogue> catalogue;
    Catalogue::open(speedCatalogue, false, catalogue);
    IndexReport report;
    Clock::time_point indexStart = Clock::now();
    Indexer(*catalogue, options.threads).indexPath(options.music, report);
    double indexSeconds = seconds(indexStart);
    double storedBytesPerHour = double(catalogue->fingerprintBytes()) / (report.audioSeconds / 3600);
    std::fprintf(stderr, "indexed %d tracks, %.0f s of audio in %.2f s\n", report.indexed, report.audioSeconds,
                 indexSeconds);
    // The same on one thread, for the cost per processor.
    std::filesystem::remove_all(speedCatalogue);
    Catalogue::open(speedCatalogue, false, catalogue);
    IndexReport single;
    indexStart = Clock::now();
    Indexer(*catalogue, 1).indexPath(options.music, single);
    double singleSeconds = seconds(indexStart);

    std::vector<std::string> files = Indexer::audioFiles(options.music);
    std::vector<std::vector<float>> decoded = loadAll(files, options.threads);
    std::vector<Source> real(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        real[i].name = std::filesystem::path(files[i]).stem().string();
        real[i].samples = std::move(decoded[i]);
    }
    std::vector<std::string> voiceFiles = Indexer::audioFiles(options.babble);
    std::vector<std::vector<float>> voices = loadAll(voiceFiles, options.threads);

    // Every fourth real track stays out of the catalogue: the first half of
    // those for tuning the threshold, the second half for scoring.
    std::vector<const Source*> realIn, realTune, realTest;
    std::vector<const Source*> heldOut;
    int silent = 0;
    for (size_t i = 0; i < real.size(); ++i) {
        // A track of silence (the soundtrack has one) cannot be identified by
        // anyone; it is left out rather than counted as a miss.
        double power = 0;
        for (float v : real[i].samples)
            power += double(v) * v;
        if (power / double(std::max<size_t>(1, real[i].samples.size())) < 1e-7) {
            ++silent;
            continue;
        }
        (i % 4 == 3 ? heldOut : realIn).push_back(&real[i]);
    }
    for (size_t i = 0; i < heldOut.size(); ++i)
        (i < heldOut.size() / 2 ? realTune : realTest).push_back(heldOut[i]);
    std::vector<Source> synth((options.quick ? 100 : 1000) - realIn.size()), synthOut(20);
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
    for (int size : sizes) {
        auto identifier = std::make_unique<Identifier>(options.querySide);
        for (int i = 0; i < size; ++i) {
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

    std::vector<Condition> conds = conditions(options.quick);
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
        thresholds[size] = chooseThreshold(run(*identifier, tuning, options, voices), 0.005);
        results[size] = score(run(*identifier, scored, options, voices), thresholds[size]);
        std::fprintf(stderr, "%d songs: %zu tuning and %zu scored clips in %.1f s\n", size, tuning.size(),
                     scored.size(), seconds(start));
    }

    // Latency at 1000 songs, one request at a time: from the WAV image to the
    // reply bytes, on every fifth scored clip (songs inside and outside).
    int biggest = identifiers.rbegin()->first;
    Identifier& big = *identifiers[biggest];
    big.setMinScore(thresholds[biggest]);
    ServiceConfig config;
    ReplyWriter writer(config);
    std::vector<double> latencies;
    for (size_t i = 0; i < scored.size(); i += 5) {
        const Clip& clip = scored[i];
        std::vector<uint8_t> image = makeClip(clip, songSamples(*clip.source, options.synthSeconds), voices);
        Clock::time_point start = Clock::now();
        std::vector<float> samples;
        WavImageReader::read(image.data(), image.size(), samples);
        std::string reply = writer.write(big.identify(samples), "http://127.0.0.1:8080");
        latencies.push_back(seconds(start) * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    double median = latencies[latencies.size() / 2];
    double p99 = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];

    std::string table;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        table += line;
    };
    add("Melodex identification benchmark: %zu real tracks in the catalogue (%.2f h), %zu held out, %d silent "
        "left out; synthesised songs of %.0f s fill it to 100 and 1000 songs\n",
        realIn.size(), realHours, heldOut.size(), silent, options.synthSeconds);
    add("11 s clips at 8 kHz, 16-bit, random level 0 to -24 dB, %d clips per real track and condition\n\n",
        options.clipsPerTrack);
    add("%-28s %14s %14s\n", "condition (real music)", "recall@1 100", "recall@1 1000");
    for (const Condition& c : conds) {
        auto [c100, t100] = results[100].recall[&c];
        auto [c1000, t1000] = results[biggest].recall[&c];
        add("%-28s %13.1f%% %13.1f%%\n", c.name.c_str(), percent(c100, t100), percent(c1000, t1000));
    }
    for (int size : sizes) {
        const Scores& s = results[size];
        add("\n%4d songs: threshold %d (chosen on %zu tuning clips); songs outside the catalogue answered: %d of %d "
            "(%.2f%%); wrong answers among all answers: %d of %d (%.2f%%); synthesised songs outside answered: "
            "%d of %d",
            size, thresholds[size], tuning.size(), s.negativeHits, s.negatives, percent(s.negativeHits, s.negatives),
            s.wrongAnswers, s.answered, percent(s.wrongAnswers, s.answered), s.synthNegativeHits, s.synthNegatives);
    }
    add("\n\nlatency at %d songs, one request at a time, WAV image to reply (%zu requests): median %.1f ms, "
        "99th percentile %.1f ms\n",
        biggest, latencies.size(), median, p99);
    add("index: %.2f MB stored per hour of audio (%.0f landmarks/s); %.2f MB in memory per hour\n",
        storedBytesPerHour / 1e6, double(realLandmarks) / (realHours * 3600),
        double(realLandmarks) * sizeof(Posting) / realHours / 1e6);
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
