// How fast `tracklist` follows a long recording, and what its memory does:
// a catalogue of synthesised songs is built in memory, then a mix of its
// songs (crossfades of 0 to 8 s, some played up to 8 % fast or slow, songs
// outside the catalogue and gaps of noise between them) is made piece by
// piece and fed to one Tracklist on one thread. Prints the processor time
// of the tracklist alone, as times real time, the resident memory as the
// recording goes on, and how many of the mix's songs came out named where
// they played.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/Fingerprinter.h"
#include "match/Tracklist.h"

using namespace idserver;

namespace {

struct Options {
    int songs = 1000;
    double songSeconds = 30;
    double hours = 1;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        double value = std::atof(argv[i + 1]);
        if (name == "--songs")
            options.songs = int(value);
        else if (name == "--seconds")
            options.songSeconds = value;
        else if (name == "--hours")
            options.hours = value;
        else if (name == "--threads")
            options.threads = int(value);
        else
            return false;
    }
    return argc % 2 == 1 && options.songs > 0 && options.songSeconds >= 12 && options.hours > 0;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double residentMegabytes()
{
    // The current resident set, from /proc (getrusage gives only the peak).
    FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// One piece of the mix: a catalogue song (seed up to the catalogue's size),
// a song outside it (a larger seed) or noise (seed 0).
struct Piece {
    uint32_t seed;
    double from;
    double seconds;
    double crossfade;
    double speed;
    double start = 0; // where it starts in the mix: the middle of its crossfade
};

std::vector<Piece> planMix(const Options& options)
{
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Piece> pieces;
    double total = 0;
    while (total < options.hours * 3600) {
        Piece piece {};
        double kind = unit(random);
        piece.seed = kind < 0.85 ? uint32_t(1 + random() % uint32_t(options.songs))
            : kind < 0.95        ? uint32_t(options.songs + 1 + random() % 1000)
                                 : 0;
        piece.speed = piece.seed != 0 && unit(random) < 0.3 ? 1 + 0.01 * double(int(random() % 17) - 8) : 1;
        piece.seconds = piece.seed == 0 ? 5 + 10 * unit(random) : 15 + (options.songSeconds - 16) * unit(random);
        piece.seconds = std::min(piece.seconds, (options.songSeconds - 1) / piece.speed);
        piece.from = piece.seed == 0 ? 0 : (options.songSeconds - 1 - piece.seconds * piece.speed) * unit(random);
        piece.crossfade = pieces.empty() || piece.seed == 0 ? 0 : 8 * unit(random);
        pieces.push_back(piece);
        total += piece.seconds - piece.crossfade;
    }
    return pieces;
}

std::vector<float> piecesSamples(const Piece& piece)
{
    if (piece.seed == 0) {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0, 0.1f);
        std::vector<float> out(size_t(piece.seconds * SAMPLE_RATE));
        for (float& v : out)
            v = noise(random);
        return out;
    }
    std::vector<float> song = DemoSynthesiser::song(piece.seed, piece.from + piece.seconds * piece.speed + 1).samples;
    size_t from = size_t(piece.from * SAMPLE_RATE), count = size_t(piece.seconds * piece.speed * SAMPLE_RATE);
    std::vector<float> out(song.begin() + long(from), song.begin() + long(std::min(song.size(), from + count)));
    return piece.speed == 1 ? out : Fingerprinter::unstretch(out, 1 / piece.speed);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: melodex-tracklistbench [--songs N] [--seconds S] [--hours H] [--threads N]\n", stderr);
        return 2;
    }
    // The catalogue, fingerprinted on every thread (not timed).
    auto built = std::chrono::steady_clock::now();
    std::vector<std::vector<Landmark>> fingerprints(size_t(options.songs));
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&, t] {
            Fingerprinter fingerprinter(catalogueSettings());
            for (int i = t; i < options.songs; i += options.threads)
                fingerprints[size_t(i)]
                    = fingerprinter.landmarks(DemoSynthesiser::song(uint32_t(i + 1), options.songSeconds).samples);
        });
    }
    for (std::thread& w : workers)
        w.join();
    Identifier identifier;
    for (int i = 0; i < options.songs; ++i) {
        SongInfo info;
        info.id = i + 1;
        identifier.addSong(info, fingerprints[size_t(i)]);
    }
    identifier.finish();
    fingerprints.clear();
    fingerprints.shrink_to_fit();
    std::printf("catalogue: %d synthesised songs of %.0f s (%.1f h), %zu landmarks, built in %.0f s\n", options.songs,
                options.songSeconds, options.songs * options.songSeconds / 3600, identifier.index().postingCount(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count());

    std::fflush(stdout);
    std::vector<Piece> pieces = planMix(options);
    Tracklist tracklist(identifier);
    std::vector<Stretch> found;
    std::vector<float> tail; // the end of the mix so far, that the next piece fades over
    double cpu = 0, mixed = 0;
    std::vector<double> residentAt; // after each quarter of the mix
    const double residentBefore = residentMegabytes();
    auto feed = [&](const float* samples, size_t count) {
        double t0 = threadSeconds();
        tracklist.push(samples, count);
        for (Stretch& s : tracklist.takeDecided())
            found.push_back(s);
        cpu += threadSeconds() - t0;
        mixed += double(count) / SAMPLE_RATE;
        if (mixed >= options.hours * 900 * double(residentAt.size() + 1))
            residentAt.push_back(residentMegabytes());
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::vector<float> samples = piecesSamples(pieces[i]);
        size_t fade = std::min({ size_t(pieces[i].crossfade * SAMPLE_RATE), tail.size(), samples.size() });
        pieces[i].start = mixed + double(tail.size() - fade) / SAMPLE_RATE + double(fade) / 2 / SAMPLE_RATE;
        for (size_t k = 0; k < fade; ++k) {
            float in = float(k) / float(fade);
            samples[k] = tail[tail.size() - fade + k] * (1 - in) + samples[k] * in;
        }
        feed(tail.data(), tail.size() - fade);
        // Keep as much as the next piece fades over.
        size_t keep = i + 1 < pieces.size() ? size_t(pieces[i + 1].crossfade * SAMPLE_RATE) : 0;
        keep = std::min(keep, samples.size());
        for (size_t at = 0; at + keep < samples.size(); at += 4096)
            feed(samples.data() + at, std::min<size_t>(4096, samples.size() - keep - at));
        tail.assign(samples.end() - long(keep), samples.end());
    }
    feed(tail.data(), tail.size());
    double t0 = threadSeconds();
    tracklist.finish();
    for (Stretch& s : tracklist.takeDecided())
        found.push_back(s);
    cpu += threadSeconds() - t0;

    // Each catalogue piece: named, with both boundaries within 2 s of the mix's.
    int catalogued = 0, named = 0, exact = 0;
    // The same counts for pieces at speed 1 and at other speeds: {pieces, exact}.
    int atOne[2] = { 0, 0 }, offSpeed[2] = { 0, 0 };
    double wrongSeconds = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        double end = i + 1 < pieces.size() ? pieces[i + 1].start : mixed;
        bool inCatalogue = pieces[i].seed >= 1 && pieces[i].seed <= uint32_t(options.songs);
        catalogued += inCatalogue;
        int* group = pieces[i].speed == 1 ? atOne : offSpeed;
        group[0] += inCatalogue;
        for (const Stretch& s : found) {
            double overlap = std::min(end, s.endSeconds) - std::max(pieces[i].start, s.startSeconds);
            if (!s.known || overlap <= 0)
                continue;
            if (inCatalogue && s.song.id == int64_t(pieces[i].seed)) {
                named += overlap > (end - pieces[i].start) / 2;
                bool close = std::fabs(s.startSeconds - pieces[i].start) <= 2 && std::fabs(s.endSeconds - end) <= 2;
                exact += close;
                group[1] += close;
            } else if (!inCatalogue || s.song.id != int64_t(pieces[i].seed)) {
                wrongSeconds += std::max(0.0, overlap - 2); // beyond a boundary's slack
            }
        }
    }
    std::printf("mix: %.0f s (%zu pieces: %d catalogue songs, 30 %% of songs at 0.92-1.08 speed, songs outside "
                "the catalogue, noise)\n",
                mixed, pieces.size(), catalogued);
    std::printf("tracklist: %.2f s of processor time on one thread = %.0f x real time\n", cpu, mixed / cpu);
    std::printf("resident memory: %.0f MB before the mix; after each quarter of it:", residentBefore);
    for (double megabytes : residentAt)
        std::printf(" %.0f MB", megabytes);
    std::printf("; at the end %.0f MB\n", residentMegabytes());
    std::printf("stretches: %zu; catalogue songs named: %d of %d, with both boundaries within 2 s: %d; named "
                "wrongly (another song, or over noise or a song outside), beyond 2 s at a boundary: %.0f s\n",
                found.size(), named, catalogued, exact, wrongSeconds);
    std::printf("within 2 s: %d of %d songs at speed 1, %d of %d at other speeds\n", atOne[1], atOne[0], offSpeed[1],
                offSpeed[0]);
    return 0;
}
