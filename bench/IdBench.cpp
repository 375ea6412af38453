// Measures the identification service on real music and prints its tables:
// recall per condition on a tuning set of soundtracks (the music the
// settings were chosen on) or on a set no setting was chosen on (--set),
// where the right song ranked when it was missed, and how often clips of
// songs outside the catalogue are answered, at three catalogue sizes up to a
// thousand hours, beside what the false-answer model expects; then the
// stated false-answer rate against the observed one for outside music related
// to the catalogue's (other tracks of its soundtracks) and unrelated, wrong
// catalogue songs, and whole outside tracks through the tracklist.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "BenchSignals.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/PeakPicker.h"
#include "fingerprint/RecordingPrint.h"
#include "ingest/Indexer.h"
#include "match/Identifier.h"
#include "match/Tracklist.h"
#include "server/ReplyWriter.h"
#include "server/WavImageReader.h"
#include "server/WavImageWriter.h"

using namespace idserver;
using namespace idbench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string music, check, babble, out = "bench/out";
    bool quick = false;       // the real catalogue and 100 hours, fewer clips: for trying settings
    bool indexSpeed = true;   // measure the indexer (about a minute on one thread)
    bool outsideOnly = false; // clips of songs outside the catalogue only: for calibrating the model
    std::string dump;         // a file to append every clip's outcome to
    std::string candidates;   // a file to append every shortlisted song's peak counts to
    // For that file: the real catalogue songs' peaks picked six a tile and
    // band, by catalogue index (packPeak), to try a denser peak check.
    std::vector<std::vector<uint32_t>> densePeaks;
    FingerprintSettings catalogueSide = catalogueSettings();
    FingerprintSettings querySide = querySettings();
    ConfirmSettings confirm;
    IdentifierSettings search;
    int clipsPerTrack = 1;       // per catalogue track and condition (twice that for the check set)
    int outsideClips = 2;        // per outside track and condition
    double minTrackSeconds = 30; // shorter files are sound effects, not songs
    int threads = 3;
    // Catalogue sizes in hours: 0 is the real tracks alone; larger ones are
    // filled up with filler songs, in shards of at most `shardHours`.
    std::vector<double> hours = { 0, 100, 1000 };
    double shardHours = 100;
    double falseAnswerRate = FalseAnswerModel::DEFAULT_RATE;
    // redis://...: the first catalogue is stored in this (empty) cluster,
    // its postings filed under `keys`, and searched there as serve does.
    std::string cluster;
    std::string keys = "pairs";
    // Which music the run is scored on: "tuning" (--music and --check, as
    // chosen on over many rounds), or a set under --sets (its related/ and
    // unrelated/ folders, one folder per package) that no setting was chosen
    // on: "check" for checking while developing, "holdout" and "fresh" each
    // scored once at the end of a round.
    std::string set = "tuning";
    std::string sets;
    bool listOnly = false; // print the set's sizes and stop
    // Whole outside tracks run through the tracklist, at most (all of them
    // take seconds).
    int tracklistTracks = 1000000;
    int64_t tracklistRateWindows = 0; // TracklistSettings::rateWindows, when given
    // Folder catalogues (demo catalogues of some size, copies that may be
    // written) to store the real catalogue tracks into and search the tuning
    // set's clips against, instead of the tables (demoCatalogueRecall).
    std::vector<std::string> demoCatalogues;
};

// The catalogue index of the song an identification names: a song stored in
// a cluster carries it in its source ("bench:N"), one added in this process
// as its id.
// A demo song of a demo catalogue is none of the real tracks: DEMO_SONG.
constexpr int DEMO_SONG = -2;
int catalogueIndex(const Identification& found)
{
    if (found.song.source.rfind("bench:", 0) == 0)
        return std::atoi(found.song.source.c_str() + 6);
    if (found.song.source.rfind(Indexer::DEMO_SOURCE, 0) == 0)
        return DEMO_SONG;
    return int(found.song.id);
}

// A real track the clips are cut from.
struct Source {
    std::string name;
    std::string package; // the folder under --music or --check it came from
    bool check = false;  // from the check set
    std::vector<float> samples;
};

// A set's name as the tables print it.
std::string setTitle(const std::string& set)
{
    return set == "tuning" ? "tuning set" : set + " set (never tuned on)";
}

// Truth of a clip whose song is not in the catalogue.
constexpr int OUTSIDE = -1;
// A whole held-out track matching a real catalogue track with this score
// shares its recording (the pairs found score 700 and more); chance gives
// under 90 on an 11 s clip, and up to about 110 over a whole track.
constexpr int SHARED_AUDIO_SCORE = 300;

struct Clip {
    const Source* source;
    int truth; // index in the catalogue, or OUTSIDE
    double start;
    const Condition* condition;
    uint32_t seed;
    // A clip of a song outside the catalogue from a soundtrack that has
    // other tracks in it (same album, composer, loops): the music most like
    // a catalogue song that is not it.
    bool related = false;
};

// What the catalogue made of one clip: the song it named (a catalogue
// index), its score, and the best place the right song had in a shortlist
// (1 to 10; 0 when no speed pass shortlisted it).
struct Outcome {
    int predicted = -1;
    int score = INT32_MIN;
    int rank = 0;
    // The named song's confirmation (tenths of a standard deviation;
    // INT32_MIN when none of the clip's candidates was confirmed), and
    // whether the identifier answered at the benchmark's rate.
    int confirmation = INT32_MIN;
    bool matched = false;
    // The false-answer rate the best answer was stated with (1 when none).
    double stated = 1.0;
    // How far the right song got in any speed pass: 0 never shortlisted, 1
    // shortlisted under the entry score, 2 over it but not among the best
    // few compared, 3 compared on its frame bits; with its best entry score
    // less the entry bar, and its best confirmation.
    int stage = 0;
    int entryMargin = INT32_MIN;
    int rightConfirmation = INT32_MIN;
    double offsetSeconds = 0; // where in the named song the clip was placed
    // For an outside clip: the named song's waveform at that place holds the
    // clip's own recording (waveformCorrelation), so it is not a false answer.
    bool sameRecording = false;
    double waveform = 0;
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

// The conditions of the table. The reverberant room also has pink noise at
// 10 dB, as a room with people and a fan would.
std::vector<Condition> conditions()
{
    std::vector<Condition> list = { { "clean" },
                                    { "white 5 dB", Noise::WHITE, 5 },
                                    { "white 0 dB", Noise::WHITE, 0 },
                                    { "white -5 dB", Noise::WHITE, -5 },
                                    { "pink 0 dB", Noise::PINK, 0 },
                                    { "pink -5 dB", Noise::PINK, -5 },
                                    { "babble 5 dB", Noise::BABBLE, 5 },
                                    { "babble 0 dB", Noise::BABBLE, 0 },
                                    { "speed -2 %, white 5 dB", Noise::WHITE, 5, 0.98 },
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
                            const std::vector<Condition>& conds, int perSource, uint32_t seed)
{
    std::vector<Clip> clips;
    std::mt19937 random(seed);
    for (const Condition& c : conds) {
        for (size_t s = 0; s < sources.size(); ++s) {
            double length = double(sources[s]->samples.size()) / SAMPLE_RATE;
            for (int k = 0; k < perSource; ++k) {
                double start = std::uniform_real_distribution<double>(0, std::max(0.0, length - 12))(random);
                clips.push_back({ sources[s], truths[s], start, &c, uint32_t(random()) });
            }
        }
    }
    return clips;
}

// Filler songs to grow the catalogue: the peaks of a real tuning-set track,
// stretched in time by 5 to 30 % and transposed by one to four semitones
// (never within the ±2 % that the speed passes search; whole semitones, so
// that notes stay on the scale most music shares), and started at another
// point of the track. They
// keep real music's density, rhythm and repetition, and are made in
// microseconds where synthesising and fingerprinting hours of audio takes
// hours; no clip is ever cut from them.
std::vector<Peak> fillerPeaks(const std::vector<Peak>& source, uint32_t seed, const FingerprintSettings& settings)
{
    std::vector<Peak> out;
    if (source.empty())
        return out;
    std::mt19937 random(seed);
    auto away = [&](double lo, double hi) {
        double f = std::uniform_real_distribution<double>(lo, hi)(random);
        return random() % 2 ? f : 1.0 / f;
    };
    const double stretch = away(1.05, 1.3);
    const int semitones = int(1 + random() % 4);
    const double transpose = std::pow(2.0, double(random() % 2 ? semitones : -semitones) / 12);
    const int frames = source.back().frame + 1;
    const int rotate = int(random() % uint32_t(frames));
    for (const Peak& p : source) {
        int frame = int(double((p.frame + rotate) % frames) * stretch);
        int bin = int(std::lround(p.bin * transpose));
        if (bin >= settings.lowBin && bin < settings.highBin)
            out.push_back({ frame, bin, p.strength });
    }
    std::sort(out.begin(), out.end(),
              [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Peak& a, const Peak& b) { return a.frame == b.frame && a.bin == b.bin; }),
              out.end());
    return out;
}

// Every shortlisted song's peak check taken apart, for trying other scores
// on the dump. One row per song of each speed pass's shortlist: phase, clip,
// set, condition, whether it is the clip's song, speed, place, the clip's
// song, landmark count; then, with the clip's peaks picked sixteen a tile and
// band, for the strongest 3, 6, 9, 12 and 16 of each, how many have a song
// peak where they should be and how many would by chance (as the peak check
// counts them), first against the stored peaks, then against the song's
// peaks picked six a tile and band (real songs; filler: the stored ones).
std::string candidateRows(const Identifier& identifier, const Options& options, const Clip& clip, size_t clipNumber,
                          const std::vector<float>& samples, const Identification& found, const std::string& phase)
{
    std::string rows;
    FingerprintSettings wide = options.querySide;
    wide.peaksPerTileBand = 16;
    Fingerprinter query(wide);
    PeakPicker picker(wide);
    const std::vector<int> edges = picker.bandEdges();
    for (const Identification::Shortlist& list : found.shortlists) {
        std::vector<Peak> peaks
            = query.peaks(list.speed == 1.0 ? samples : Fingerprinter::unstretch(samples, list.speed));
        if (peaks.empty())
            continue;
        // Each peak's rank within its tile and band.
        std::vector<int> rank(peaks.size());
        std::map<std::pair<int, int>, std::vector<size_t>> tiles;
        for (size_t i = 0; i < peaks.size(); ++i) {
            int b = 0;
            while (b + 1 < int(edges.size()) - 1 && peaks[i].bin >= edges[size_t(b) + 1])
                ++b;
            tiles[{ peaks[i].frame / wide.tileFrames, b }].push_back(i);
        }
        for (auto& [tile, members] : tiles) {
            std::sort(members.begin(), members.end(),
                      [&](size_t a, size_t b) { return peaks[a].strength > peaks[b].strength; });
            for (size_t r = 0; r < members.size(); ++r)
                rank[members[r]] = int(r);
        }
        int32_t first = peaks.front().frame, last = peaks.front().frame;
        for (const Peak& p : peaks) {
            first = std::min(first, p.frame);
            last = std::max(last, p.frame);
        }
        std::vector<uint32_t> unpacked;
        for (size_t k = 0; k < list.songs.size(); ++k) {
            const int64_t from = int64_t(first) + list.offsetFrames[k] - 1;
            const int64_t count = int64_t(last) - first + 3;
            char row[1024];
            int n = std::snprintf(row, sizeof row, "%s\t%zu\t%s\t%s\t%d\t%.2f\t%zu\t%d\t%d", phase.c_str(), clipNumber,
                                  clip.source->check ? "check" : "tuning", clip.condition->name.c_str(),
                                  clip.truth == list.songs[k] ? 1 : 0, list.speed, k + 1, clip.truth, list.counts[k]);
            HashIndex::PeakRange stored = identifier.index().songPeaks(uint32_t(list.songs[k]), unpacked);
            HashIndex::PeakRange dense = stored;
            if (size_t(list.songs[k]) < options.densePeaks.size()) {
                const std::vector<uint32_t>& denser = options.densePeaks[size_t(list.songs[k])];
                dense = { denser.data(), denser.data() + denser.size() };
            }
            for (HashIndex::PeakRange song : { stored, dense }) {
                std::set<uint32_t> there;
                std::array<int, 256> perBin {};
                for (const uint32_t* p = song.begin; p != song.end; ++p) {
                    int64_t row = int64_t(*p >> 8) - from;
                    if (row < 0 || row >= count)
                        continue;
                    there.insert(*p);
                    ++perBin[*p & 0xFF];
                }
                const int ranks[] = { 3, 6, 9, 12, 16 };
                double m[5] = {}, e[5] = {};
                for (size_t i = 0; i < peaks.size(); ++i) {
                    const Peak& q = peaks[i];
                    int64_t at = int64_t(q.frame) + list.offsetFrames[k];
                    bool hit = false;
                    for (int64_t f = at - 1; f <= at + 1 && !hit; ++f)
                        hit = f >= 0 && there.count(packPeak(int32_t(f), q.bin)) > 0;
                    double chance = std::min(1.0, 3.0 * perBin[size_t(q.bin & 0xFF)] / double(count));
                    for (int r = 0; r < 5; ++r) {
                        if (rank[i] < ranks[r]) {
                            m[r] += hit;
                            e[r] += chance;
                        }
                    }
                }
                for (int r = 0; r < 5; ++r)
                    n += std::snprintf(row + n, sizeof row - size_t(n), "\t%.0f\t%.3f", m[r], e[r]);
            }
            rows += std::string(row) + "\n";
        }
    }
    return rows;
}

// Identifies every clip on `options.threads` threads against one identifier
// (a catalogue, or one shard of a large one), keeping for each clip the best
// outcome so far. With --dump, each clip's outcome is appended to that file
// as a tab-separated row (`phase` first), for studying scores outside the
// benchmark.
void run(const Identifier& identifier, int idBase, const std::vector<Clip>& clips, const Options& options,
         const std::vector<std::vector<float>>& voices, const std::string& phase, std::vector<Outcome>& outcomes)
{
    outcomes.resize(clips.size());
    parallelFor(clips.size(), options.threads, [&](size_t i) {
        const Clip& clip = clips[i];
        std::vector<uint8_t> image = makeClip(clip, clip.source->samples, voices);
        std::vector<float> samples;
        WavImageReader::read(image.data(), image.size(), samples);
        Identification found = identifier.identify(samples);
        Outcome& o = outcomes[i];
        const int confirmation = found.confirmed ? found.confirmation : INT32_MIN;
        // Over shards, the best confirmed candidate wins, as it would in one index.
        if (found.hasCandidate
            && (confirmation > o.confirmation || (confirmation == o.confirmation && found.score > o.score))) {
            o.score = found.score;
            o.predicted = idBase + catalogueIndex(found);
            o.confirmation = confirmation;
            o.matched = found.matched;
            o.stated = found.expectedFalseAnswers;
            o.offsetSeconds = found.offsetSeconds;
        }
        for (const Identification::Shortlist& list : found.shortlists) {
            for (size_t k = 0; k < list.songs.size(); ++k) {
                if (idBase + list.songs[k] != clip.truth)
                    continue;
                if (o.rank == 0 || int(k) + 1 < o.rank)
                    o.rank = int(k) + 1;
                const int score = k < list.scores.size() ? list.scores[k] : INT32_MIN;
                const int confirmation = k < list.confirmations.size() ? list.confirmations[k] : INT32_MIN;
                const int stage = confirmation != INT32_MIN ? 3 : score >= identifier.minScore() ? 2 : 1;
                o.stage = std::max(o.stage, stage);
                if (score != INT32_MIN)
                    o.entryMargin = std::max(o.entryMargin, score - identifier.minScore());
                o.rightConfirmation = std::max(o.rightConfirmation, confirmation);
            }
        }
        if (!options.candidates.empty() && idBase == 0) {
            std::string rows = candidateRows(identifier, options, clip, i, samples, found, phase);
            std::lock_guard<std::mutex> lock(dumpMutex);
            FILE* f = std::fopen(options.candidates.c_str(), "a");
            if (f) {
                std::fputs(rows.c_str(), f);
                std::fclose(f);
            }
        }
        if (!options.dump.empty()) {
            std::string row = phase + "\t" + (clip.source->check ? "check" : "tuning") + "\t" + clip.source->package
                + "/" + clip.source->name + "\t" + std::to_string(clip.truth) + "\t"
                + std::to_string(found.hasCandidate ? idBase + catalogueIndex(found) : -1) + "\t"
                + std::to_string(found.score) + "\t" + std::to_string(o.rank) + "\t" + std::to_string(found.speed)
                + "\t" + clip.condition->name + "\t"
                + (clip.truth != OUTSIDE ? "inside"
                       : clip.related    ? "related"
                                         : "unrelated")
                + "\t" + std::to_string(found.confirmed ? found.confirmation : -9999) + "\t"
                + (found.matched ? "1" : "0") + "\n";
            std::lock_guard<std::mutex> lock(dumpMutex);
            FILE* f = std::fopen(options.dump.c_str(), "a");
            if (f) {
                std::fputs(row.c_str(), f);
                std::fclose(f);
            }
        }
    });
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

// Calls `visit` with each key and value of a "key=value,key=value" list.
void forEachSetting(const std::string& text, const std::function<void(const std::string&, double)>& visit)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at), eq = text.find('=', at);
        if (comma == std::string::npos)
            comma = text.size();
        visit(text.substr(at, eq - at), std::atof(text.substr(eq + 1, comma - eq - 1).c_str()));
        at = comma + 1;
    }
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
                                           { "whiten", &s.whitenFrames },
                                           { "floor", &s.floorPercentile },
                                           { "across", &s.acrossBins } };
    forEachSetting(text, [&](const std::string& key, double value) {
        if (key == "contrast")
            s.minContrast = float(value);
        else if (key == "level")
            s.levelWeight = float(value);
        else if (fields.count(key))
            *fields[key] = int(value);
        else
            std::fprintf(stderr, "unknown setting %s\n", key.c_str());
    });
}

// "bands=17,lag=2" style overrides of the confirmation.
void applyConfirmSettings(const std::string& text, ConfirmSettings& c)
{
    std::map<std::string, int*> ints = {
        { "bands", &c.print.bands },     { "lag", &c.print.lagFrames }, { "smooth", &c.print.smoothFrames },
        { "align", &c.alignFrames },     { "places", &c.chancePlaces }, { "gap", &c.chanceGapFrames },
        { "candidates", &c.candidates }, { "robust", &c.robust },       { "references", &c.referencePlaces },
    };
    std::map<std::string, double*> reals = { { "low", &c.print.lowHz },
                                             { "high", &c.print.highHz },
                                             { "entry", &c.entryRate },
                                             { "repeat", &c.repeatBitErrors } };
    forEachSetting(text, [&](const std::string& key, double value) {
        if (ints.count(key))
            *ints[key] = int(value);
        else if (reals.count(key))
            *reals[key] = value;
        else
            std::fprintf(stderr, "unknown confirmation setting %s\n", key.c_str());
    });
}

void applySearchSettings(const std::string& text, IdentifierSettings& s)
{
    std::map<std::string, double*> reals = { { "crowded", &s.crowdedFactor }, { "crowdedFrom", &s.crowdedFromMean } };
    forEachSetting(text, [&](const std::string& key, double value) {
        if (reals.count(key))
            *reals[key] = value;
        else
            std::fprintf(stderr, "unknown search setting %s\n", key.c_str());
    });
}

double percent(int a, int b)
{
    return b ? 100.0 * a / b : 0;
}

// Two recordings whose waveforms correlate this well where one was placed
// in the other hold the same recorded audio there (one file decoded twice,
// or a mix that contains the other's stems), whatever else the tracks
// hold; two recordings of one composition, or music that shares a loop's
// notes but was played or rendered again, correlate near 0.
constexpr double SAME_RECORDING_CORRELATION = 0.5;

// The best normalised correlation of `a` from `aStart` and `b` from
// `bStart` (seconds), over `seconds`, at lags within +-`lagSeconds`: the
// landmarks place a clip to a frame, its samples lie within a frame or two.
// The whole stretch at one lag, as one recording lines up; a second at a
// time was tried, and tonal music (a drone, a held chord) then found some
// lag at 0.3 in every second of a track against an unrelated one.
double waveformCorrelation(const std::vector<float>& a, double aStart, const std::vector<float>& b, double bStart,
                           double seconds, double lagSeconds)
{
    const int64_t n = int64_t(seconds * SAMPLE_RATE), lags = int64_t(lagSeconds * SAMPLE_RATE);
    const int64_t from = int64_t(aStart * SAMPLE_RATE), at = int64_t(bStart * SAMPLE_RATE);
    double best = 0;
    for (int64_t lag = -lags; lag <= lags; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t i = from + k, j = at + lag + k;
            if (i < 0 || j < 0 || i >= int64_t(a.size()) || j >= int64_t(b.size()))
                continue;
            ab += double(a[size_t(i)]) * b[size_t(j)];
            aa += double(a[size_t(i)]) * a[size_t(i)];
            bb += double(b[size_t(j)]) * b[size_t(j)];
        }
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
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

// "1.5 h" or "1,000 h".
std::string hoursName(double seconds)
{
    char text[32];
    double hours = seconds / 3600;
    if (hours < 10)
        std::snprintf(text, sizeof text, "%.1f h", hours);
    else if (hours < 1000)
        std::snprintf(text, sizeof text, "%.0f h", hours);
    else
        std::snprintf(text, sizeof text, "%.0f,%03.0f h", std::floor(hours / 1000), std::fmod(std::round(hours), 1000));
    return text;
}

std::vector<double> numberList(const std::string& text)
{
    std::vector<double> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > at)
            out.push_back(std::atof(text.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return out;
}

// `--same-recording A B`: whether track A holds B's recorded audio
// anywhere, 11 s at a time: each window of A (every 5 s) identified against
// B alone, with the place found in B, the landmark score, the confirmation
// and the waveform correlation there (SAME_RECORDING_CORRELATION and over:
// the same recording).
int sameRecording(const std::string& a, const std::string& b)
{
    std::vector<float> first, second;
    std::string error;
    if (AudioDecoder::decodeFile(a, first, error) != RESULT_OK
        || AudioDecoder::decodeFile(b, second, error) != RESULT_OK) {
        std::fprintf(stderr, "cannot decode: %s\n", error.c_str());
        return 1;
    }
    Identifier alone;
    SongInfo info;
    info.title = b;
    alone.addSong(info, StoredPrints::of(Fingerprinter(catalogueSettings()), second));
    alone.finish();
    constexpr size_t WINDOW = 11 * SAMPLE_RATE, STEP = 5 * SAMPLE_RATE;
    std::printf("%s against %s: window start, place in B, score, confirmation (sd), waveform correlation\n", a.c_str(),
                b.c_str());
    for (size_t at = 0; at + WINDOW <= first.size(); at += STEP) {
        std::vector<float> window(first.begin() + long(at), first.begin() + long(at + WINDOW));
        Identification found = alone.identify(window);
        if (!found.hasCandidate)
            continue;
        const double r = waveformCorrelation(first, double(at) / SAMPLE_RATE, second, found.offsetSeconds, 11, 0.1);
        std::printf("  %6.1f s  %6.1f s  %4d  %5.1f  %.2f%s\n", double(at) / SAMPLE_RATE, found.offsetSeconds,
                    found.score, found.confirmed ? found.confirmation / 10.0 : 0.0, r,
                    r >= SAME_RECORDING_CORRELATION ? "  one recording" : "");
    }
    return 0;
}

} // namespace

// Stores the real catalogue songs (as "bench:N") in `catalogue`, those it
// does not hold already; false when one was not stored.
bool storeReal(Catalogue& catalogue, const std::vector<std::string>& names,
               const std::vector<std::vector<Landmark>>& prints, const std::vector<std::vector<uint32_t>>& bits,
               int threads)
{
    std::atomic<int> failed { 0 };
    parallelFor(prints.size(), threads, [&](size_t i) {
        SongInfo info;
        info.source = "bench:" + std::to_string(i);
        info.title = names[i];
        info.seconds = prints[i].empty() ? 0 : (prints[i].back().frame + 1) / FRAMES_PER_SECOND;
        info.signature = std::string(FINGERPRINT_MARK) + info.source;
        if (catalogue.signatureOf(info.source) != info.signature
            && catalogue.put(info, {}, FingerprintCodec::encode(prints[i]), RecordingPrint { bits[i], {}, {} }.encode())
                != RESULT_OK)
            ++failed;
    });
    return failed == 0;
}

// The real catalogue songs stored in the cluster (empty, or holding them
// from an earlier run), and an identifier that searches it there.
bool storeInCluster(const Options& options, const std::vector<std::string>& names,
                    const std::vector<std::vector<Landmark>>& prints, const std::vector<std::vector<uint32_t>>& bits,
                    std::unique_ptr<Catalogue>& cluster, std::unique_ptr<Identifier>& identifier)
{
    if (Catalogue::open(options.cluster, false, cluster) != RESULT_OK
        || cluster->chooseKeys(options.keys == "triplets" ? Catalogue::Keys::TRIPLETS : Catalogue::Keys::PAIRS)
            != RESULT_OK) {
        std::fprintf(stderr, "cannot use the cluster %s filed by %s\n", options.cluster.c_str(), options.keys.c_str());
        return false;
    }
    Clock::time_point start = Clock::now();
    const bool stored = storeReal(*cluster, names, prints, bits, options.threads);
    std::fprintf(stderr, "%zu songs in the cluster (filed by %s) in %.1f s\n", prints.size(), options.keys.c_str(),
                 seconds(start));
    if (!stored || Identifier::load(*cluster, identifier) != RESULT_OK) {
        std::fprintf(stderr, "the cluster did not take the catalogue\n");
        return false;
    }
    return true;
}

namespace {

// The real tracks under `dir`, one folder per package, decoded.
std::vector<Source> loadSources(const std::string& dir, bool check, int threads)
{
    std::vector<std::string> files = Indexer::audioFiles(dir);
    std::vector<std::vector<float>> decoded = loadAll(files, threads);
    std::vector<Source> sources(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::filesystem::path relative = std::filesystem::path(files[i]).lexically_relative(dir);
        sources[i].name = std::filesystem::path(files[i]).stem().string();
        sources[i].package = relative.has_parent_path() ? relative.begin()->string() : "";
        sources[i].check = check;
        sources[i].samples = std::move(decoded[i]);
    }
    return sources;
}

// Splits tracks into those in the catalogue and those outside it, per
// package: `outside(n)` says whether a package's n-th track stays out. A
// track of silence, which nobody can identify, and sound effects shorter
// than `minSeconds` are left out.
void split(const std::vector<Source>& sources, double minSeconds, const std::function<bool(size_t)>& outside,
           std::map<std::string, std::vector<const Source*>>& in, std::vector<const Source*>& out, int& silent,
           int& short_)
{
    std::map<std::string, size_t> seen;
    for (const Source& source : sources) {
        double power = 0;
        for (float v : source.samples)
            power += double(v) * v;
        if (power / double(std::max<size_t>(1, source.samples.size())) < 1e-7) {
            ++silent;
            continue;
        }
        if (double(source.samples.size()) < minSeconds * SAMPLE_RATE) {
            ++short_;
            continue;
        }
        if (outside(seen[source.package]++))
            out.push_back(&source);
        else
            in[source.package].push_back(&source);
    }
}

// One catalogue size: its shards, built one at a time.
struct Size {
    double targetHours = 0;
    double seconds = 0;
    int shards = 1;
    int fillerSongs = 0;
};

struct Tally {
    int correct = 0, total = 0;
    void add(bool right)
    {
        correct += right;
        ++total;
    }
};

double totalSeconds(const std::vector<const Source*>& sources)
{
    double total = 0;
    for (const Source* source : sources)
        total += double(source->samples.size()) / SAMPLE_RATE;
    return total;
}

// The set's sizes, package by package: what --list-only prints. Tracks
// sharing a catalogue track's recording are found later, so the outside
// counts here still include them.
std::string listSet(const Options& options, const std::vector<const Source*>& catalogue,
                    const std::vector<const Source*>& tuningOut, const std::vector<const Source*>& checkOut,
                    const std::set<std::string>& cataloguePackages, int perOutside)
{
    std::map<std::string, std::vector<const Source*>> in, out;
    std::vector<const Source*> scoredIn, related, unrelated;
    for (const Source* source : catalogue) {
        in[source->package].push_back(source);
        if (source->check || options.set == "tuning")
            scoredIn.push_back(source);
    }
    for (const auto* list : { &tuningOut, &checkOut }) {
        for (const Source* source : *list) {
            out[source->package].push_back(source);
            (cataloguePackages.count(source->package) ? related : unrelated).push_back(source);
        }
    }
    std::string text = "set " + options.set + ": package, catalogue tracks (hours), outside tracks (hours)\n";
    char line[256];
    std::set<std::string> packages;
    for (const auto* side : { &in, &out })
        for (const auto& entry : *side)
            packages.insert(entry.first);
    for (const std::string& package : packages) {
        const std::vector<const Source*>& a = in[package];
        const std::vector<const Source*>& b = out[package];
        std::snprintf(line, sizeof line, "  %-32s %4zu (%5.2f h) %4zu (%5.2f h)%s\n", package.c_str(), a.size(),
                      totalSeconds(a) / 3600, b.size(), totalSeconds(b) / 3600,
                      a.empty()       ? "  unrelated"
                          : b.empty() ? ""
                                      : "  related");
        text += line;
        // A set's own tracks by name, so that one sees on which side of the
        // catalogue each recording of a theme fell.
        for (const auto* side : { &a, &b }) {
            if (side->empty() || !side->front()->check || options.set == "tuning")
                continue;
            std::string tracks;
            for (const Source* source : *side)
                tracks += (tracks.empty() ? "" : ", ") + source->name;
            text += std::string(side == &a ? "    in: " : "    out: ") + tracks + "\n";
        }
    }
    const size_t conds = conditions().size();
    size_t insideClips = 0;
    for (const Source* source : scoredIn)
        insideClips += conds * size_t(source->check ? 2 : 1) * size_t(options.clipsPerTrack);
    std::snprintf(line, sizeof line,
                  "catalogue %zu tracks (%.1f h), %zu of them scored (%.1f h); outside %zu related tracks (%.1f h) "
                  "and %zu unrelated (%.1f h)\n"
                  "clips: about %zu of catalogue songs, %zu of songs outside (%zu related, %zu unrelated)\n",
                  catalogue.size(), totalSeconds(catalogue) / 3600, scoredIn.size(), totalSeconds(scoredIn) / 3600,
                  related.size(), totalSeconds(related) / 3600, unrelated.size(), totalSeconds(unrelated) / 3600,
                  insideClips, (related.size() + unrelated.size()) * conds * size_t(perOutside),
                  related.size() * conds * size_t(perOutside), unrelated.size() * conds * size_t(perOutside));
    return text + line;
}

// "1 in 1,600" for a count of `n`: how rare, as a rate is stated.
std::string oneIn(int count, int n)
{
    if (count == 0)
        return "none";
    return FalseAnswerModel::describe(double(count) / double(n));
}

// The stated false-answer rate against how often outside clips were
// answered, related and unrelated music apart and together: an outside clip
// counts as answered at a stated rate when its best answer was stated with
// that rate or a rarer one.
std::string statedAgainstObserved(const std::vector<Clip>& outside, const std::vector<Outcome>& outcomes,
                                  const std::string& size)
{
    std::string text = "\nstated false-answer rate against outside clips answered, " + size
        + " (answered / clips = observed rate, and observed / stated)\n";
    char line[512];
    std::snprintf(line, sizeof line, "%-16s %-40s %-40s %-40s\n", "stated", "related music", "unrelated music", "all");
    text += line;
    for (double rate : { 1e-2, 5e-3, 2e-3, 1e-3, 1e-4, 1e-5 }) {
        std::snprintf(line, sizeof line, "%-16s", FalseAnswerModel::describe(rate).c_str());
        text += line;
        for (int group = 0; group < 3; ++group) {
            int n = 0, answered = 0;
            for (size_t i = 0; i < outside.size(); ++i) {
                if ((group == 0 && !outside[i].related) || (group == 1 && outside[i].related)
                    || outcomes[i].sameRecording)
                    continue;
                ++n;
                answered += outcomes[i].predicted >= 0 && outcomes[i].stated <= rate;
            }
            double ratio = n ? double(answered) / n / rate : 0;
            std::snprintf(line, sizeof line, " %5d / %5d = %-14s %6.2fx    ", answered, n, oneIn(answered, n).c_str(),
                          ratio);
            text += line;
        }
        text += "\n";
    }
    return text;
}

// The outside clips answered at a stated 1 in 100 or rarer, rarest first:
// what they were taken for, to see which music passes for which.
std::string outsideAnswers(const std::vector<Clip>& outside, const std::vector<Outcome>& outcomes,
                           const std::vector<std::string>& names)
{
    constexpr double WORST = 0.01;
    constexpr size_t SHOWN = 20;
    std::vector<size_t> answered;
    for (size_t i = 0; i < outside.size(); ++i)
        if (outcomes[i].predicted >= 0 && outcomes[i].stated <= WORST)
            answered.push_back(i);
    std::sort(answered.begin(), answered.end(),
              [&](size_t a, size_t b) { return outcomes[a].score > outcomes[b].score; });
    std::string text;
    char line[512];
    for (size_t k = 0; k < answered.size() && k < SHOWN; ++k) {
        const Clip& clip = outside[answered[k]];
        const Outcome& o = outcomes[answered[k]];
        std::snprintf(line, sizeof line,
                      "  %s/%s (%s, %s, at %.0f s) as %s at %.0f s: score %d, stated %s, waveform %.2f%s\n",
                      clip.source->package.c_str(), clip.source->name.c_str(), clip.related ? "related" : "unrelated",
                      clip.condition->name.c_str(), clip.start,
                      size_t(o.predicted) < names.size() ? names[size_t(o.predicted)].c_str() : "a filler song",
                      o.offsetSeconds, o.score, FalseAnswerModel::describe(o.stated).c_str(), o.waveform,
                      o.sameRecording ? " (one recording: set aside)" : "");
        text += line;
    }
    if (answered.empty())
        return "";
    std::snprintf(line, sizeof line, "outside clips answered at a stated %s or rarer (%zu; the first %zu by score):\n",
                  FalseAnswerModel::describe(WORST).c_str(), answered.size(), std::min(answered.size(), SHOWN));
    return line + text;
}

// Recall at the false-answer rate the run answers at, in the conditions the
// goals name, for the music scored (the set's, or both tuning sets').
std::string recallSummary(const std::vector<Clip>& inside, const std::vector<bool>& right, const std::string& set)
{
    std::string text;
    for (bool checkSet : { false, true }) {
        std::string row;
        for (const char* name : { "clean", "white -5 dB", "babble 0 dB", "pink 0 dB" }) {
            int correct = 0, total = 0;
            for (size_t i = 0; i < inside.size(); ++i) {
                if (inside[i].source->check != checkSet || inside[i].condition->name != name)
                    continue;
                ++total;
                correct += right[i];
            }
            if (total == 0)
                continue;
            char cell[96];
            std::snprintf(cell, sizeof cell, "  %s %.1f %% (%d)", name, percent(correct, total), total);
            row += cell;
        }
        if (!row.empty())
            text += "recall, "
                + (checkSet && set == "tuning" ? std::string("check set (tuning music now)") : setTitle(set)) + ":"
                + row + "\n";
    }
    return text.empty() ? "" : "\n" + text;
}

// Clips of a catalogue song answered as another that is not one recording
// with it, pair by pair.
std::string wrongSongs(const std::vector<Clip>& inside, const std::vector<Outcome>& outcomes,
                       const std::vector<bool>& wrong, const std::vector<std::string>& names)
{
    struct Pair {
        int clips = 0;
        int bestScore = 0;
        std::set<std::string> conditions;
    };
    std::map<std::pair<int, int>, Pair> pairs;
    int total = 0;
    for (size_t i = 0; i < inside.size(); ++i) {
        if (!wrong[i])
            continue;
        Pair& pair = pairs[{ inside[i].truth, outcomes[i].predicted }];
        ++pair.clips;
        pair.bestScore = std::max(pair.bestScore, outcomes[i].score);
        pair.conditions.insert(inside[i].condition->name);
        ++total;
    }
    auto name = [&](int index) {
        return index >= 0 && size_t(index) < names.size() ? names[size_t(index)]
                                                          : "filler " + std::to_string(index - int(names.size()));
    };
    std::string text = "\nwrong catalogue songs (a clip of A answered as B, not one recording): "
        + std::to_string(total) + " clips of " + std::to_string(inside.size()) + "\n";
    for (const auto& [songs, pair] : pairs) {
        std::string conditions;
        for (const std::string& c : pair.conditions)
            conditions += (conditions.empty() ? "" : ", ") + c;
        text += "  " + name(songs.first) + " as " + name(songs.second) + ": " + std::to_string(pair.clips)
            + " clips, best score " + std::to_string(pair.bestScore) + " (" + conditions + ")\n";
    }
    return text;
}

// Whole outside tracks through the tracklist, as the tracklist command
// follows a recording: the seconds credited to any catalogue song. When
// fewer are asked for than there are, half are related and half unrelated
// (one kind making up for the other), spread over the outside set.
std::string tracklistOfOutside(const Identifier& identifier, const std::vector<const Source*>& tuningOut,
                               const std::vector<const Source*>& checkOut,
                               const std::function<bool(const Source*)>& isRelated,
                               const std::vector<std::string>& names, const Options& options)
{
    std::vector<const Source*> related, unrelated, chosen;
    for (const auto* list : { &checkOut, &tuningOut })
        for (const Source* source : *list)
            (isRelated(source) ? related : unrelated).push_back(source);
    const size_t want = size_t(std::max(0, options.tracklistTracks));
    // Evenly spaced through each list, so that every package has its turn;
    // one kind makes up for the other when it has fewer tracks.
    const size_t takeRelated = std::min(related.size(), std::max(want / 2, want - std::min(want, unrelated.size())));
    const size_t takeUnrelated = std::min(unrelated.size(), want - takeRelated);
    for (size_t k = 0; k < takeRelated; ++k)
        chosen.push_back(related[k * related.size() / takeRelated]);
    for (size_t k = 0; k < takeUnrelated; ++k)
        chosen.push_back(unrelated[k * unrelated.size() / takeUnrelated]);
    std::vector<std::vector<Stretch>> found(chosen.size());
    const Clock::time_point start = Clock::now();
    parallelFor(chosen.size(), options.threads, [&](size_t i) {
        TracklistSettings settings;
        if (options.tracklistRateWindows > 0)
            settings.rateWindows = options.tracklistRateWindows;
        Tracklist tracklist(identifier, settings);
        const std::vector<float>& samples = chosen[i]->samples;
        // Blocks of a second, as a stream arrives.
        for (size_t at = 0; at < samples.size(); at += SAMPLE_RATE)
            tracklist.push(samples.data() + at, std::min<size_t>(SAMPLE_RATE, samples.size() - at));
        tracklist.finish();
        found[i] = tracklist.takeDecided();
    });
    double allSeconds = 0, allCredited = 0;
    int named = 0, namedRelated = 0, relatedCount = 0;
    std::string rows;
    char line[512];
    for (size_t i = 0; i < chosen.size(); ++i) {
        double length = double(chosen[i]->samples.size()) / SAMPLE_RATE, credited = 0;
        std::string songs;
        for (const Stretch& stretch : found[i]) {
            if (!stretch.known)
                continue;
            credited += stretch.endSeconds - stretch.startSeconds;
            int index = int(stretch.song.id);
            std::snprintf(line, sizeof line, "%s%s %.0f s (score %d)", songs.empty() ? ": " : "; ",
                          index >= 0 && size_t(index) < names.size() ? names[size_t(index)].c_str() : "a filler song",
                          stretch.endSeconds - stretch.startSeconds, stretch.score);
            songs += line;
        }
        allSeconds += length;
        allCredited += credited;
        named += credited > 0;
        relatedCount += isRelated(chosen[i]);
        namedRelated += credited > 0 && isRelated(chosen[i]);
        // Only the tracks that named something: the others are in the counts.
        if (credited <= 0)
            continue;
        std::snprintf(line, sizeof line, "  %s/%s (%s, %.0f s): %.0f s credited", chosen[i]->package.c_str(),
                      chosen[i]->name.c_str(), isRelated(chosen[i]) ? "related" : "unrelated", length, credited);
        rows += line + songs + "\n";
    }
    std::snprintf(line, sizeof line,
                  "\ntracklist of whole outside tracks: %d of %zu tracks named a song (related %d of %d, unrelated %d "
                  "of %zu), %.0f s of %.0f s credited to a catalogue song (%.0f s with %d threads)\n",
                  named, chosen.size(), namedRelated, relatedCount, named - namedRelated,
                  chosen.size() - size_t(relatedCount), allCredited, allSeconds, seconds(start), options.threads);
    return line + rows;
}

} // namespace

// Recall at size on real evidence: the real catalogue tracks stored into
// each folder of --demo-catalogues (a demo catalogue of that size, whose
// songs have landmarks and frame bits made for real, so that they take
// places in the shortlists and are confirmed against as any song is) and
// committed as `index` commits, then the tuning set's clips in the hard
// conditions searched against its mapped segments, as serve searches them;
// beside them the real tracks alone. The tuning set only: no held-out music
// is scored here.
std::string demoCatalogueRecall(const Options& options, const std::vector<const Source*>& realIn,
                                const std::vector<std::vector<Landmark>>& prints,
                                const std::vector<std::vector<uint32_t>>& frameBits,
                                const std::vector<std::vector<float>>& voices)
{
    std::vector<Condition> hard;
    for (const Condition& c : conditions())
        if (c.name == "clean" || c.name == "white -5 dB" || c.name == "pink 0 dB" || c.name == "babble 0 dB")
            hard.push_back(c);
    std::vector<const Source*> tuning;
    std::vector<int> truth;
    std::vector<std::string> names;
    for (size_t i = 0; i < realIn.size(); ++i) {
        names.push_back(realIn[i]->name);
        if (!realIn[i]->check) {
            tuning.push_back(realIn[i]);
            truth.push_back(int(i));
        }
    }
    const std::vector<Clip> clips = makeClips(tuning, truth, hard, options.clipsPerTrack, 23);

    struct Column {
        std::string name;
        double seconds = 0;
        std::vector<Outcome> outcomes;
    };
    std::vector<Column> columns(1);
    {
        Identifier alone(options.querySide);
        for (size_t i = 0; i < realIn.size(); ++i) {
            SongInfo info;
            info.id = int64_t(i);
            alone.addSong(info, prints[i], frameBits[i]);
            columns[0].seconds += double(realIn[i]->samples.size()) / SAMPLE_RATE;
        }
        alone.finish();
        alone.setConfirmSettings(options.confirm);
        alone.setFalseAnswerRate(options.falseAnswerRate);
        columns[0].name = "real tracks alone";
        run(alone, 0, clips, options, voices, "alone", columns[0].outcomes);
    }
    for (const std::string& folder : options.demoCatalogues) {
        Clock::time_point start = Clock::now();
        std::unique_ptr<Catalogue> catalogue;
        std::unique_ptr<Identifier> identifier;
        CatalogueStats stats;
        if (Catalogue::open(folder, false, catalogue) != RESULT_OK
            || !storeReal(*catalogue, names, prints, frameBits, options.threads)
            || Identifier::refreshKeptIndex(*catalogue) != RESULT_OK || catalogue->stats(stats) != RESULT_OK
            || Identifier::load(*catalogue, identifier) != RESULT_OK) {
            std::fprintf(stderr, "cannot store the real tracks into %s and search it\n", folder.c_str());
            return "";
        }
        identifier->setConfirmSettings(options.confirm);
        identifier->setFalseAnswerRate(options.falseAnswerRate);
        std::fprintf(stderr, "%s: %lld songs (%s), the real tracks stored and committed in %.1f s\n", folder.c_str(),
                     static_cast<long long>(stats.songs), hoursName(stats.seconds).c_str(), seconds(start));
        columns.push_back({ folder, stats.seconds, {} });
        start = Clock::now();
        run(*identifier, 0, clips, options, voices, folder, columns.back().outcomes);
        std::fprintf(stderr, "%s: %zu clips searched in %.1f s\n", folder.c_str(), clips.size(), seconds(start));
    }

    std::string table = "Recall at size: the " + std::to_string(realIn.size())
        + " real catalogue tracks stored into demo catalogues, " + std::to_string(tuning.size())
        + " tuning-set tracks' clips (" + std::to_string(options.clipsPerTrack)
        + " per track and condition); right answers (and wrong ones: W, of them demo songs: D)\n";
    char cell[160];
    std::snprintf(cell, sizeof cell, "%-14s", "condition");
    table += cell;
    for (const Column& column : columns) {
        std::snprintf(cell, sizeof cell, " | %-30s", (column.name + " (" + hoursName(column.seconds) + ")").c_str());
        table += cell;
    }
    table += "\n";
    for (const Condition& c : hard) {
        std::snprintf(cell, sizeof cell, "%-14s", c.name.c_str());
        table += cell;
        for (const Column& column : columns) {
            int n = 0, right = 0, wrong = 0, demo = 0;
            for (size_t i = 0; i < clips.size(); ++i) {
                if (clips[i].condition->name != c.name)
                    continue;
                const Outcome& o = column.outcomes[i];
                ++n;
                right += o.matched && o.predicted == clips[i].truth;
                wrong += o.matched && o.predicted != clips[i].truth;
                demo += o.matched && o.predicted == DEMO_SONG;
            }
            std::snprintf(cell, sizeof cell, " | %5.1f %% of %3d, W %2d, D %2d     ", percent(right, n), n, wrong,
                          demo);
            table += cell;
        }
        table += "\n";
    }
    return table;
}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--mix")
        return mixStems(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--same-recording")
        return sameRecording(argv[2], argv[3]);
    const Clock::time_point runStart = Clock::now();
    Options options;
    bool hoursGiven = false, outsideClipsGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--music")
            options.music = value;
        else if (name == "--check")
            options.check = value;
        else if (name == "--babble")
            options.babble = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--clips")
            options.clipsPerTrack = std::atoi(value.c_str());
        else if (name == "--outside-clips") {
            options.outsideClips = std::atoi(value.c_str());
            outsideClipsGiven = true;
        } else if (name == "--set")
            options.set = value;
        else if (name == "--sets")
            options.sets = value;
        else if (name == "--list-only")
            options.listOnly = value == "1";
        else if (name == "--tracklist-tracks")
            options.tracklistTracks = std::atoi(value.c_str());
        else if (name == "--tracklist-rate-windows")
            options.tracklistRateWindows = std::atoll(value.c_str());
        else if (name == "--threads")
            options.threads = std::atoi(value.c_str());
        else if (name == "--quick")
            options.quick = value == "1";
        else if (name == "--index-speed")
            options.indexSpeed = value == "1";
        else if (name == "--outside-only")
            options.outsideOnly = value == "1";
        else if (name == "--min-track-seconds")
            options.minTrackSeconds = std::atof(value.c_str());
        else if (name == "--hours") {
            options.hours = numberList(value);
            hoursGiven = true;
        } else if (name == "--shard-hours")
            options.shardHours = std::atof(value.c_str());
        else if (name == "--false-answer-rate")
            options.falseAnswerRate = std::atof(value.c_str());
        else if (name == "--cluster")
            options.cluster = value;
        else if (name == "--keys")
            options.keys = value;
        else if (name == "--dump")
            options.dump = value;
        else if (name == "--dump-candidates")
            options.candidates = value;
        else if (name == "--catalogue-settings")
            applySettings(value, options.catalogueSide);
        else if (name == "--confirm-settings")
            applyConfirmSettings(value, options.confirm);
        else if (name == "--query-settings")
            applySettings(value, options.querySide);
        else if (name == "--search-settings")
            applySearchSettings(value, options.search);
        else if (name == "--demo-catalogues") {
            for (size_t at = 0; at <= value.size();) {
                size_t comma = std::min(value.find(',', at), value.size());
                if (comma > at)
                    options.demoCatalogues.push_back(value.substr(at, comma - at));
                at = comma + 1;
            }
        }
    }
    const bool newSet = options.set != "tuning";
    const bool knownSet = !newSet || options.set == "check" || options.set == "holdout" || options.set == "fresh";
    if (options.music.empty() || options.check.empty() || options.babble.empty() || options.hours.empty()
        || options.shardHours <= 0 || !(options.falseAnswerRate > 0 && options.falseAnswerRate < 1) || !knownSet
        || (newSet && options.sets.empty()) || (newSet && !options.demoCatalogues.empty())) {
        std::fprintf(stderr,
                     "usage: melodex-idbench --music DIR --check DIR --babble DIR [--out DIR] [--clips N]\n"
                     "       [--outside-clips N] [--threads N] [--quick 1] [--index-speed 0] [--outside-only 1]\n"
                     "       [--hours H,H,...] [--shard-hours H] [--false-answer-rate R]\n"
                     "       [--min-track-seconds S] [--dump FILE] [--dump-candidates FILE]\n"
                     "       [--cluster redis://HOST:PORT,... [--keys pairs|triplets]]\n"
                     "       [--catalogue-settings K=V,...] [--query-settings K=V,...] [--search-settings K=V,...]\n"
                     "       [--set tuning|check|holdout|fresh --sets DIR] [--list-only 1] [--tracklist-tracks N]\n"
                     "       [--demo-catalogues DIR,DIR,...]\n"
                     "       melodex-idbench --mix OUT.wav STEM...\n"
                     "       melodex-idbench --same-recording A B   (does A hold B's recording anywhere?)\n"
                     "DIR of --music (the tuning set) and of --check (the check set) holds one folder per\n"
                     "package; --hours 0 is the real tracks alone. --set check, holdout or fresh scores the music of\n"
                     "DIR/SET/related (packages split between the catalogue and outside it) and DIR/SET/unrelated\n"
                     "(packages wholly outside it), with the tuning set's catalogue tracks in the catalogue too.\n"
                     "--demo-catalogues: folder catalogues (copies of demo catalogues, which are written to) that\n"
                     "the real catalogue tracks are stored into; the tuning set's clips in the hard conditions\n"
                     "are searched against each, and that table is printed instead of the others.\n");
        return 2;
    }
    if (options.quick && !hoursGiven)
        options.hours = { 0, 100 };
    // A set never tuned on is scored on its own catalogue's size, with many
    // clips of each outside track: the false-answer table needs thousands.
    if (newSet && !hoursGiven)
        options.hours = { 0 };
    if (newSet && !outsideClipsGiven)
        options.outsideClips = 8;
    std::filesystem::create_directories(options.out);

    // Indexing speed: the service's own indexer on the tuning set's tracks,
    // from files to a fresh catalogue.
    IndexReport report, single;
    double indexSeconds = 0, singleSeconds = 0, storedBytesPerHour = 0;
    std::string speedCatalogue = options.out + "/index-speed";
    std::unique_ptr<Catalogue> catalogue;
    // A set never tuned on is not indexed for speed: that figure is the
    // tuning set's.
    if (!options.quick && options.indexSpeed && !newSet && !options.listOnly) {
        std::filesystem::remove_all(speedCatalogue);
        Catalogue::open(speedCatalogue, false, catalogue);
        Clock::time_point indexStart = Clock::now();
        Indexer(*catalogue, options.threads).indexPath(options.music, report);
        indexSeconds = seconds(indexStart);
        // What the folder keeps once its index file is written, as `index`
        // leaves it: the database (details, covers) and the index file.
        std::unique_ptr<Identifier> written;
        Identifier::load(*catalogue, written);
        double storedBytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(speedCatalogue))
            if (entry.is_regular_file())
                storedBytes += double(entry.file_size());
        storedBytesPerHour = storedBytes / (report.audioSeconds / 3600);
        std::fprintf(stderr, "indexed %d tracks, %.0f s of audio in %.2f s\n", report.indexed, report.audioSeconds,
                     indexSeconds);
        std::filesystem::remove_all(speedCatalogue);
        Catalogue::open(speedCatalogue, false, catalogue);
        indexStart = Clock::now();
        Indexer(*catalogue, 1).indexPath(options.music, single);
        singleSeconds = seconds(indexStart);
    }

    // With a set never tuned on, the former check set is tuning music too:
    // its catalogue tracks join the catalogue and give no clips.
    std::vector<Source> tuningSources = loadSources(options.music, false, options.threads);
    std::vector<Source> checkSources = loadSources(options.check, !newSet, options.threads);
    std::vector<Source> relatedSources, unrelatedSources;
    if (newSet) {
        relatedSources = loadSources(options.sets + "/" + options.set + "/related", true, options.threads);
        unrelatedSources = loadSources(options.sets + "/" + options.set + "/unrelated", true, options.threads);
    } else if (!options.sets.empty() && std::filesystem::is_directory(options.sets + "/tuning/unrelated")) {
        // Unrelated music for the tuning set: packages of their own, wholly
        // outside (the catalogue stays as it was).
        unrelatedSources = loadSources(options.sets + "/tuning/unrelated", false, options.threads);
    }
    std::vector<std::vector<float>> voices = loadAll(Indexer::audioFiles(options.babble), options.threads);

    // The tuning set keeps every fourth track of a package out of the
    // catalogue; the check set two of every three, so that its clips of
    // songs outside come from over a hundred tracks.
    std::map<std::string, std::vector<const Source*>> tuningIn, checkIn;
    std::vector<const Source*> tuningOut, checkOut;
    int silent = 0, short_ = 0;
    split(
        tuningSources, options.minTrackSeconds, [](size_t n) { return n % 4 == 3; }, tuningIn, tuningOut, silent,
        short_);
    if (!newSet) {
        std::map<std::string, std::vector<const Source*>> none;
        split(
            unrelatedSources, options.minTrackSeconds, [](size_t) { return true; }, none, tuningOut, silent, short_);
    }
    if (!newSet) {
        split(
            checkSources, options.minTrackSeconds, [](size_t n) { return n % 3 != 0; }, checkIn, checkOut, silent,
            short_);
    } else {
        // Tuning music is only catalogue here; the set's related packages
        // keep every other track out, and its unrelated ones all of them.
        std::vector<const Source*> unused;
        int ignored = 0;
        split(
            checkSources, options.minTrackSeconds, [](size_t n) { return n % 3 != 0; }, tuningIn, unused, ignored,
            ignored);
        tuningOut.clear();
        silent = short_ = 0;
        split(
            relatedSources, options.minTrackSeconds, [](size_t n) { return n % 2 == 1; }, checkIn, checkOut, silent,
            short_);
        std::map<std::string, std::vector<const Source*>> none;
        split(
            unrelatedSources, options.minTrackSeconds, [](size_t) { return true; }, none, checkOut, silent, short_);
    }
    // The catalogue takes the packages in turn.
    std::vector<const Source*> realIn;
    std::map<std::string, int> packageTracks;
    for (auto* sets : { &tuningIn, &checkIn }) {
        for (size_t k = 0;; ++k) {
            bool any = false;
            for (auto& [package, songs] : *sets) {
                if (k < songs.size()) {
                    realIn.push_back(songs[k]);
                    ++packageTracks[package];
                    any = true;
                }
            }
            if (!any)
                break;
        }
    }
    const int realCount = int(realIn.size());
    // An outside track is related music when its package (its soundtrack)
    // has tracks in the catalogue.
    std::set<std::string> cataloguePackages;
    for (const Source* source : realIn)
        cataloguePackages.insert(source->package);
    auto isRelated = [&](const Source* source) { return cataloguePackages.count(source->package) > 0; };
    const int perOutside = options.quick && !outsideClipsGiven ? 1 : options.outsideClips;
    if (options.listOnly) {
        std::fputs(listSet(options, realIn, tuningOut, checkOut, cataloguePackages, perOutside).c_str(), stdout);
        return 0;
    }

    // Fingerprints of the real catalogue songs, and the peaks of the tuning
    // set's catalogue tracks that the filler songs are made of.
    std::vector<std::vector<Landmark>> prints(realIn.size());
    std::vector<std::vector<uint32_t>> frameBits(realIn.size());
    std::vector<std::vector<Peak>> fillerSources;
    Fingerprinter fingerprinter(options.catalogueSide);
    parallelFor(realIn.size(), options.threads, [&](size_t i) {
        Spectrogram spectrogram = fingerprinter.spectrogram(realIn[i]->samples);
        prints[i] = fingerprinter.landmarks(fingerprinter.peaks(spectrogram));
        frameBits[i] = RecordingPrint::make(spectrogram, options.confirm.print, false).bits;
    });
    for (const Source* source : realIn) {
        if (!source->check)
            fillerSources.push_back(fingerprinter.peaks(source->samples));
    }
    if (!options.candidates.empty()) {
        FingerprintSettings denser = options.catalogueSide;
        denser.peaksPerTileBand = 6;
        Fingerprinter picker(denser);
        options.densePeaks.resize(realIn.size());
        parallelFor(realIn.size(), options.threads, [&](size_t i) {
            for (const Peak& p : picker.peaks(realIn[i]->samples))
                options.densePeaks[i].push_back(packPeak(p.frame, p.bin));
            std::sort(options.densePeaks[i].begin(), options.densePeaks[i].end());
        });
    }
    double realSeconds = 0;
    size_t realLandmarks = 0;
    for (size_t i = 0; i < realIn.size(); ++i) {
        realSeconds += double(realIn[i]->samples.size()) / SAMPLE_RATE;
        realLandmarks += prints[i].size();
    }

    if (!options.demoCatalogues.empty()) {
        const std::string table = demoCatalogueRecall(options, realIn, prints, frameBits, voices);
        std::fputs(table.c_str(), stdout);
        return table.empty() ? 1 : 0;
    }

    // A catalogue (or shard) of the real songs (when `withReal`) and filler
    // songs numbered from `fillerFrom` until it holds `seconds` of audio.
    // Filler song n has catalogue index realCount + n.
    auto build = [&](bool withReal, int& fillerFrom, double seconds, double& held, int threshold) {
        auto identifier = std::make_unique<Identifier>(options.querySide, options.search);
        identifier->setConfirmSettings(options.confirm);
        identifier->setFalseAnswerRate(options.falseAnswerRate);
        if (threshold > 0)
            identifier->setMinScore(threshold);
        held = 0;
        uint32_t number = 0;
        if (withReal) {
            for (int i = 0; i < realCount; ++i) {
                SongInfo info;
                info.id = i;
                info.title = realIn[size_t(i)]->name;
                identifier->addSong(info, prints[size_t(i)], frameBits[size_t(i)]);
                held += double(realIn[size_t(i)]->samples.size()) / SAMPLE_RATE;
                ++number;
            }
        }
        LandmarkHasher hasher(options.catalogueSide);
        while (held < seconds && !fillerSources.empty()) {
            std::vector<std::vector<Landmark>> batch(64);
            parallelFor(batch.size(), options.threads, [&](size_t k) {
                int n = fillerFrom + int(k);
                batch[k] = hasher.hash(fillerPeaks(fillerSources[size_t(n) % fillerSources.size()],
                                                   uint32_t(n) * 2654435761u + 1, options.catalogueSide));
            });
            for (size_t k = 0; k < batch.size() && held < seconds; ++k) {
                SongInfo info;
                // Ids are given per shard from 0; the caller adds the shard's base.
                info.id = int64_t(number++);
                info.title = "filler " + std::to_string(fillerFrom);
                // Filler has no recording of its own, so it is found but
                // never answered.
                identifier->addSong(info, batch[k], {});
                held += batch[k].empty() ? 0 : (batch[k].back().frame + 1) / FRAMES_PER_SECOND;
                ++fillerFrom;
            }
        }
        identifier->finish();
        return identifier;
    };

    // Shared audio: a held-out track whose whole recording matches a real
    // catalogue track far beyond chance (a game ships one piece twice, or
    // one track contains another) is not a song outside the catalogue.
    std::vector<std::string> shared;
    {
        int none = 0;
        double held = 0;
        std::unique_ptr<Identifier> real = build(true, none, 0, held, 1000000);
        auto setAside = [&](std::vector<const Source*>& songs) {
            std::vector<Identification> found(songs.size());
            parallelFor(songs.size(), options.threads, [&](size_t i) { found[i] = real->identify(songs[i]->samples); });
            std::vector<const Source*> kept;
            for (size_t i = 0; i < songs.size(); ++i) {
                if (found[i].score >= SHARED_AUDIO_SCORE)
                    shared.push_back(songs[i]->package + "/" + songs[i]->name + " (" + found[i].song.title + ", score "
                                     + std::to_string(found[i].score) + ")");
                else
                    kept.push_back(songs[i]);
            }
            songs = kept;
        };
        setAside(tuningOut);
        setAside(checkOut);
    }
    int checkOutsideTracks = int(checkOut.size()), tuningOutsideTracks = int(tuningOut.size());

    // The clips: of catalogue songs (the check set's twice as many per track,
    // having fewer tracks in the catalogue), and of songs outside it.
    std::vector<Condition> conds = conditions();
    std::vector<const Source*> tuningInList, checkInList;
    std::vector<int> tuningTruth, checkTruth;
    for (int i = 0; i < realCount; ++i) {
        (realIn[size_t(i)]->check ? checkInList : tuningInList).push_back(realIn[size_t(i)]);
        (realIn[size_t(i)]->check ? checkTruth : tuningTruth).push_back(i);
    }
    std::vector<Clip> inside;
    if (!newSet)
        inside = makeClips(tuningInList, tuningTruth, conds, options.clipsPerTrack, 23);
    std::vector<Clip> more = makeClips(checkInList, checkTruth, conds, 2 * options.clipsPerTrack, 31);
    inside.insert(inside.end(), more.begin(), more.end());
    std::vector<Clip> outside = makeClips(checkOut, std::vector<int>(checkOut.size(), OUTSIDE), conds, perOutside, 29);
    more = makeClips(tuningOut, std::vector<int>(tuningOut.size(), OUTSIDE), conds, perOutside, 37);
    outside.insert(outside.end(), more.begin(), more.end());
    for (Clip& clip : outside)
        clip.related = isRelated(clip.source);

    // Each size: its threshold from the false-answer model, and every clip's
    // outcome. A size larger than a shard is searched shard by shard (each
    // built, searched and dropped in turn) and a clip's answer is the best
    // over the shards; that checks a shortlist per shard instead of one in
    // all, so it can only answer more often than one index would.
    std::vector<Size> sizes;
    std::map<int, std::vector<Outcome>> insideOutcomes, outsideOutcomes;
    std::map<int, int> thresholds;
    int latencySize = -1;
    std::unique_ptr<Identifier> latencyIdentifier;
    std::unique_ptr<Catalogue> cluster;
    for (size_t z = 0; z < options.hours.size(); ++z) {
        Size size;
        size.targetHours = options.hours[z];
        double target = std::max(realSeconds, size.targetHours * 3600);
        size.shards = std::max(1, int(std::ceil(target / (options.shardHours * 3600) - 1e-9)));
        // The threshold follows from the whole size, which the shards do not
        // know each alone.
        size.seconds = target;
        int threshold = FalseAnswerModel(target).threshold(options.falseAnswerRate);
        thresholds[int(z)] = threshold;
        Clock::time_point start = Clock::now();
        int fillerFrom = 0;
        int idBase = 0;
        double held = 0, total = 0;
        for (int shard = 0; shard < size.shards; ++shard) {
            double want = std::min(options.shardHours * 3600, target - total);
            std::unique_ptr<Identifier> identifier;
            if (!options.cluster.empty() && z == 0) {
                std::vector<std::string> names;
                for (const Source* source : realIn)
                    names.push_back(source->name);
                if (!storeInCluster(options, names, prints, frameBits, cluster, identifier))
                    return 1;
                identifier->setConfirmSettings(options.confirm);
                identifier->setFalseAnswerRate(options.falseAnswerRate);
                held = realSeconds;
            } else {
                identifier = build(shard == 0, fillerFrom, want, held, 0);
                thresholds[int(z)] = identifier->minScore();
            }
            total += held;
            std::string phase = std::to_string(int(z)) + "/" + std::to_string(shard);
            run(*identifier, idBase, outside, options, voices, "outside" + phase, outsideOutcomes[int(z)]);
            if (size.shards == 1 && !options.outsideOnly) {
                run(*identifier, idBase, inside, options, voices, "inside" + phase, insideOutcomes[int(z)]);
                latencySize = int(z);
                latencyIdentifier = std::move(identifier);
            }
            // Shards after the first hold filler only, numbered on.
            idBase = realCount + fillerFrom;
            std::fprintf(stderr, "size %s: shard %d of %d (%s) searched, %.0f s so far\n", hoursName(target).c_str(),
                         shard + 1, size.shards, hoursName(held).c_str(), seconds(start));
        }
        size.seconds = total;
        size.fillerSongs = fillerFrom;
        sizes.push_back(size);
    }

    // Latency at the largest size searched whole, one request at a time:
    // from the WAV image to the reply bytes, on every fifth clip of a
    // catalogue song and of a song outside.
    ServiceConfig config;
    ReplyWriter writer(config);
    std::vector<double> insideLatencies, outsideLatencies;
    for (const std::vector<Clip>* clips : { &inside, &outside }) {
        for (size_t i = 0; latencyIdentifier && i < clips->size(); i += 5) {
            const Clip& clip = (*clips)[i];
            std::vector<uint8_t> image = makeClip(clip, clip.source->samples, voices);
            Clock::time_point start = Clock::now();
            std::vector<float> samples;
            WavImageReader::read(image.data(), image.size(), samples);
            std::string reply = writer.write(latencyIdentifier->identify(samples), "http://127.0.0.1:8080");
            (clips == &inside ? insideLatencies : outsideLatencies).push_back(seconds(start) * 1000);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };

    // An outside clip answered at a stated 1 in 100 or rarer is compared,
    // waveform to waveform, with the named song where it was placed: the
    // clean recording it was cut from against the song's samples there. One
    // that holds the same recorded audio is set aside, not counted as a
    // false answer (the rule of SAME_RECORDING_CORRELATION), and is listed.
    for (auto& [z, outcomes] : outsideOutcomes) {
        parallelFor(outside.size(), options.threads, [&, &outcomes = outcomes](size_t i) {
            Outcome& o = outcomes[i];
            if (o.predicted < 0 || o.predicted >= realCount || o.stated > 0.01)
                return;
            o.waveform = waveformCorrelation(outside[i].source->samples, outside[i].start,
                                             realIn[size_t(o.predicted)]->samples, o.offsetSeconds, 11, 0.1);
            o.sameRecording = o.waveform >= SAME_RECORDING_CORRELATION;
        });
    }

    // A catalogue track answered for another one may share recorded audio
    // with it (a game ships one piece twice, or one track contains
    // another): the whole right track is matched against the other alone.
    std::map<std::pair<int, int>, bool> sharing;
    for (auto& [z, outcomes] : insideOutcomes) {
        for (size_t i = 0; i < inside.size(); ++i) {
            const Outcome& o = outcomes[i];
            std::pair<int, int> pair { inside[i].truth, o.predicted };
            if (!o.matched || o.predicted == inside[i].truth || sharing.count(pair))
                continue;
            sharing[pair] = false;
            if (o.predicted < 0 || o.predicted >= realCount)
                continue;
            Identifier alone(options.querySide);
            SongInfo info;
            alone.addSong(info, prints[size_t(o.predicted)], frameBits[size_t(o.predicted)]);
            alone.finish();
            sharing[pair] = alone.identify(realIn[size_t(inside[i].truth)]->samples).score >= SHARED_AUDIO_SCORE;
        }
    }
    // Right: the clip's own song, or one that shares its recording.
    auto right = [&](int z, size_t i) {
        const Outcome& o = insideOutcomes[z][i];
        return o.matched && (o.predicted == inside[i].truth || sharing[{ inside[i].truth, o.predicted }]);
    };

    std::string table;
    char line[1024];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        table += line;
    };
    int tuningTracks = int(tuningInList.size()), checkTracks = int(checkInList.size());
    std::map<std::string, int> tuningPackages, checkPackages;
    for (const Source* s : tuningInList)
        ++tuningPackages[s->package];
    for (const Source* s : checkInList)
        ++checkPackages[s->package];
    add("Melodex identification benchmark. Catalogue: %d real tracks (%s): tuning set %d tracks of %zu packages, "
        "check set %d tracks of %zu packages; filler songs (real tuning-set peaks stretched and transposed) fill "
        "it to larger sizes.\n",
        realCount, hoursName(realSeconds).c_str(), tuningTracks, tuningPackages.size(), checkTracks,
        checkPackages.size());
    int relatedTracks = 0;
    for (const auto* list : { &tuningOut, &checkOut })
        for (const Source* source : *list)
            relatedTracks += isRelated(source);
    if (newSet)
        add("Songs outside the catalogue: %s %d tracks (%d related, %d unrelated); %d silent and %d shorter than "
            "%.0f s left out\n",
            setTitle(options.set).c_str(), checkOutsideTracks, relatedTracks, checkOutsideTracks - relatedTracks,
            silent, short_, options.minTrackSeconds);
    else
        add("Songs outside the catalogue: check set %d tracks, tuning set %d tracks (%d related, %d unrelated); %d "
            "silent and %d shorter than %.0f s left out\n",
            checkOutsideTracks, tuningOutsideTracks, relatedTracks,
            checkOutsideTracks + tuningOutsideTracks - relatedTracks, silent, short_, options.minTrackSeconds);
    std::string sharedText;
    for (const std::string& s : shared)
        sharedText += (sharedText.empty() ? "" : ", ") + s;
    add("held out but sharing recorded audio with a catalogue track, so not counted as outside it: %s\n",
        sharedText.empty() ? "none" : sharedText.c_str());
    add("11 s clips at 8 kHz, 16-bit, random level 0 to -24 dB; per track and condition: %d (tuning set) and %d "
        "(check set) clips of catalogue songs, %d of songs outside; answers at expected false answers %s per query\n",
        options.clipsPerTrack, 2 * options.clipsPerTrack, perOutside,
        FalseAnswerModel::describe(options.falseAnswerRate).c_str());

    // Recall per condition, tuning set and check set apart, at each size
    // searched whole.
    std::vector<int> whole;
    for (size_t z = 0; z < sizes.size(); ++z)
        if (sizes[z].shards == 1 && !options.outsideOnly)
            whole.push_back(int(z));
    for (bool checkSet : { false, true }) {
        // A set never tuned on scores its own tracks only.
        if (newSet && !checkSet)
            continue;
        add("\n%-28s",
            !checkSet    ? "tuning set"
                : newSet ? setTitle(options.set).c_str()
                         : "check set (never tuned on)");
        for (int z : whole)
            add(" %8s %-6s", "recall@1", hoursName(sizes[size_t(z)].seconds).c_str());
        add("\n");
        std::map<const Condition*, std::map<int, Tally>> recall;
        std::map<std::string, std::map<int, Tally>> byPackage;
        for (int z : whole) {
            for (size_t i = 0; i < inside.size(); ++i) {
                const Clip& clip = inside[i];
                if (clip.source->check != checkSet)
                    continue;
                recall[clip.condition][z].add(right(z, i));
                if (clip.condition->noise != Noise::NONE)
                    byPackage[clip.source->package][z].add(right(z, i));
            }
        }
        for (const Condition& c : conds) {
            add("%-28s", c.name.c_str());
            for (int z : whole)
                add(" %7.1f%% (%4d)", percent(recall[&c][z].correct, recall[&c][z].total), recall[&c][z].total);
            add("\n");
        }
        for (auto& [package, tallies] : byPackage) {
            add("%-28s", ("  " + package + " (" + std::to_string(packageTracks[package]) + ")").c_str());
            for (int z : whole)
                add(" %7.1f%% (%4d)", percent(tallies[z].correct, tallies[z].total), tallies[z].total);
            add("\n");
        }
    }

    // Where the missed clips were lost, at the largest size searched whole:
    // never shortlisted, shortlisted but not first, or first but under the
    // threshold (or another song answered).
    if (!whole.empty()) {
        int z = whole.back();
        add("\nthe right song's place, %s (both sets): first / 2-10 / not shortlisted; of the misses: not "
            "shortlisted, ranked 2-10, first but under the threshold\n",
            hoursName(sizes[size_t(z)].seconds).c_str());
        for (const Condition& c : conds) {
            int first = 0, later = 0, none = 0, total = 0, missNone = 0, missLater = 0, missFirst = 0;
            for (size_t i = 0; i < inside.size(); ++i) {
                if (inside[i].condition != &c)
                    continue;
                const Outcome& o = insideOutcomes[z][i];
                ++total;
                first += o.rank == 1;
                later += o.rank > 1;
                none += o.rank == 0;
                if (right(z, i))
                    continue;
                missNone += o.rank == 0;
                missLater += o.rank > 1;
                missFirst += o.rank == 1;
            }
            add("%-28s %5.1f%% %5.1f%% %5.1f%%   misses %3d %3d %3d\n", c.name.c_str(), percent(first, total),
                percent(later, total), percent(none, total), missNone, missLater, missFirst);
        }
    }

    // Where the clips of catalogue songs were lost, stage by stage, at the
    // largest size searched whole: the right song never among the landmark
    // candidates of any speed pass; among them but under the entry score;
    // over it but not among the best few compared; compared on its frame
    // bits but confirmed under the threshold (or another song answered);
    // answered. With the median of how far under the entry score the second
    // kind were, and the median confirmation of the fourth.
    if (!whole.empty()) {
        int z = whole.back();
        add("\nwhere clips of catalogue songs were lost, %s (both sets): not a landmark candidate / under the "
            "entry score / entered, not compared / compared, under the threshold / answered\n",
            hoursName(sizes[size_t(z)].seconds).c_str());
        for (const Condition& c : conds) {
            int counts[5] = {}, total = 0;
            std::vector<int> margins, confirmations;
            for (size_t i = 0; i < inside.size(); ++i) {
                if (inside[i].condition != &c)
                    continue;
                const Outcome& o = insideOutcomes[z][i];
                ++total;
                const int stage = right(z, i) ? 4 : o.stage;
                ++counts[stage];
                if (stage == 1)
                    margins.push_back(o.entryMargin);
                if (stage == 3)
                    confirmations.push_back(o.rightConfirmation);
            }
            auto middle = [](std::vector<int> v) {
                std::sort(v.begin(), v.end());
                return v.empty() ? 0 : v[v.size() / 2];
            };
            add("%-28s %4d %4d %4d %4d %4d of %4d   (under the entry score by %d; confirmed at %.1f sd)\n",
                c.name.c_str(), counts[0], counts[1], counts[2], counts[3], counts[4], total, -middle(margins),
                middle(confirmations) / 10.0);
        }
    }

    // False answers at each size, and the model beside what was measured.
    add("\nsongs outside the catalogue (expected false answers per query: the model; answered: measured)\n");
    for (size_t z = 0; z < sizes.size(); ++z) {
        const Size& size = sizes[z];
        int wrong = 0, sharingAudio = 0;
        if (size.shards == 1 && !options.outsideOnly) {
            for (size_t i = 0; i < inside.size(); ++i) {
                const Outcome& o = insideOutcomes[int(z)][i];
                if (!o.matched || o.predicted == inside[i].truth)
                    continue;
                (right(int(z), i) ? sharingAudio : wrong) += 1;
            }
        }
        add("%-9s (%d real + %d filler songs%s): threshold %d; ", hoursName(size.seconds).c_str(), realCount,
            size.fillerSongs, size.shards > 1 ? (", " + std::to_string(size.shards) + " shards").c_str() : "",
            thresholds[int(z)]);
        for (bool checkSet : { true, false }) {
            int n = 0, answered = 0;
            for (size_t i = 0; i < outside.size(); ++i) {
                if (outside[i].source->check != checkSet)
                    continue;
                ++n;
                answered += outsideOutcomes[int(z)][i].matched && !outsideOutcomes[int(z)][i].sameRecording;
            }
            if (newSet && !checkSet)
                continue;
            add("%s %d of %d; ", checkSet ? (newSet ? options.set.c_str() : "check set") : "tuning set", answered, n);
        }
        if (size.shards == 1 && !options.outsideOnly)
            add("wrong catalogue song: %d (and %d sharing the right one's recording)\n", wrong, sharingAudio);
        else
            add("wrong catalogue song: not measured\n");
        // The confirmation that would answer a clip if its query had compared
        // the most a query may (four candidates at each of five speeds), at
        // 1 in 10 to 1 in 1,000,000, and the outside clips reaching it; the
        // rate each answer states (its query's own comparisons) is in the
        // table of stated against observed rates below.
        add("          at the most comparisons, outside clips reaching:");
        for (double rate : { 0.1, 0.03, 0.01, 0.003, 0.001, 1e-4, 1e-5, 1e-6 }) {
            int at = Identifier::confirmationThreshold(rate, options.confirm, Identifier::IDENTIFY_PASSES),
                answered = 0;
            for (const Outcome& o : outsideOutcomes[int(z)])
                answered += o.confirmation != INT32_MIN && o.confirmation >= at && !o.sameRecording;
            add("  %s: %d", FalseAnswerModel::describe(rate).c_str(), answered);
        }
        add("\n");
    }

    // The tables of music most like the catalogue's: at the largest size
    // searched whole (the real catalogue alone with --hours 0).
    int tableSize = latencySize;
    for (size_t z = 0; tableSize < 0 && z < sizes.size(); ++z)
        if (sizes[z].shards == 1)
            tableSize = int(z);
    std::vector<std::string> songNames;
    for (const Source* source : realIn)
        songNames.push_back(source->package + "/" + source->name);
    if (tableSize >= 0) {
        table
            += statedAgainstObserved(outside, outsideOutcomes[tableSize], hoursName(sizes[size_t(tableSize)].seconds));
        table += outsideAnswers(outside, outsideOutcomes[tableSize], songNames);
    }
    if (latencySize >= 0) {
        std::vector<bool> rightAnswers(inside.size());
        for (size_t i = 0; i < inside.size(); ++i)
            rightAnswers[i] = right(latencySize, i);
        table += recallSummary(inside, rightAnswers, options.set);
        const std::vector<std::string>& names = songNames;
        std::vector<bool> wrongAnswers(inside.size());
        for (size_t i = 0; i < inside.size(); ++i) {
            const Outcome& o = insideOutcomes[latencySize][i];
            wrongAnswers[i] = o.matched && !rightAnswers[i];
        }
        table += wrongSongs(inside, insideOutcomes[latencySize], wrongAnswers, names);
        if (latencyIdentifier && latencyIdentifier->searchesIndex())
            table += tracklistOfOutside(*latencyIdentifier, tuningOut, checkOut, isRelated, names, options);
    }

    if (latencyIdentifier)
        add("\nlatency at %s, one request at a time, WAV image to reply: songs in the catalogue median %.1f ms (%zu), "
            "songs outside it median %.1f ms (%zu)\n",
            hoursName(sizes[size_t(latencySize)].seconds).c_str(), median(insideLatencies), insideLatencies.size(),
            median(outsideLatencies), outsideLatencies.size());
    // The stored size is taken from the catalogue the indexing run writes, so
    // without that run there is no figure to print.
    char stored[96] = "stored size not measured (--index-speed 1 measures it)";
    if (storedBytesPerHour > 0)
        std::snprintf(stored, sizeof stored, "%.2f MB stored per hour of audio", storedBytesPerHour / 1e6);
    add("index: %s (%.0f landmarks/s); %.2f MB in memory per hour\n", stored, double(realLandmarks) / realSeconds,
        double(realLandmarks) * sizeof(Posting) / (realSeconds / 3600) / 1e6);
    if (!options.quick && options.indexSpeed && !newSet)
        add("indexing: %.0f s of audio in %.2f s = %.0f x real time with %d threads, %.0f x on one thread (decode Ogg, "
            "resample, fingerprint, store)\n",
            report.audioSeconds, indexSeconds, report.audioSeconds / indexSeconds, options.threads,
            single.audioSeconds / singleSeconds);
    add("the run took %.0f s with %d threads\n", seconds(runStart), options.threads);
    std::fputs(table.c_str(), stdout);
    FILE* out = std::fopen((options.out + "/results.txt").c_str(), "w");
    if (out) {
        std::fputs(table.c_str(), out);
        std::fclose(out);
    }
    return 0;
}
