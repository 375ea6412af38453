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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/RecordingPrint.h"
#include "match/Tracklist.h"

using namespace idserver;

namespace {

struct Options {
    std::string music; // a folder of real music: the live run (liveMain)
    int mixSongs = 24;
    bool fileSettings = false; // the live run with the settings a file is followed with, to compare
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
        if (name == "--music")
            options.music = argv[i + 1];
        else if (name == "--mix-songs")
            options.mixSongs = int(value);
        else if (name == "--file-settings")
            options.fileSettings = value != 0;
        else if (name == "--songs")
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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A stream followed live, as `tracklist -` follows it: every file of real
// music under a folder is the catalogue, and a mix of some of them (60 to
// 90 s of each from its middle, crossfades of 2 to 8 s) is fed in pieces of
// a tenth of a second, each line timed by the stream's own clock (the
// samples pushed when it came out). Prints, for each song of the mix, how
// long after its start (the middle of its crossfade) a line first named it,
// and how many lines named what was not playing; the stretches' lines
// beside them, from a second tracklist with a file's settings, as the
// program runs them.
int liveMain(const Options& options)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             options.music, std::filesystem::directory_options::follow_directory_symlink)) {
        std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".ogg" || ext == ".wav" || ext == ".flac" || ext == ".mp3"))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<float>> decoded(files.size());
    std::vector<std::vector<Landmark>> fingerprints(files.size());
    std::vector<std::vector<uint32_t>> frameBits(files.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&, t] {
            Fingerprinter fingerprinter(catalogueSettings());
            for (size_t i = size_t(t); i < files.size(); i += size_t(options.threads)) {
                std::string error;
                if (AudioDecoder::decodeFile(files[i], decoded[i], error) != RESULT_OK)
                    decoded[i].clear();
                if (decoded[i].size() < size_t(20 * SAMPLE_RATE))
                    continue;
                Spectrogram spectrogram = fingerprinter.spectrogram(decoded[i]);
                fingerprints[i] = fingerprinter.landmarks(fingerprinter.peaks(spectrogram));
                frameBits[i] = RecordingPrint::make(spectrogram, RecordingPrintSettings {}, false).bits;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    Identifier identifier;
    std::vector<size_t> mixable; // songs of at least 100 s
    int catalogued = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (fingerprints[i].empty())
            continue;
        SongInfo info;
        info.id = int64_t(i + 1);
        info.title = std::filesystem::path(files[i]).filename().string();
        identifier.addSong(info, fingerprints[i], std::move(frameBits[i]));
        ++catalogued;
        if (decoded[i].size() >= size_t(100 * SAMPLE_RATE))
            mixable.push_back(i);
        else
            decoded[i].clear();
    }
    identifier.finish();
    std::printf("catalogue: %d files of real music under %s, %zu landmarks; %zu of them 100 s or longer\n", catalogued,
                options.music.c_str(), identifier.index().postingCount(), mixable.size());
    std::mt19937 random(20270104);
    std::shuffle(mixable.begin(), mixable.end(), random);
    mixable.resize(std::min(mixable.size(), size_t(options.mixSongs)));
    std::uniform_real_distribution<double> unit(0, 1);

    struct LivePiece {
        size_t song;
        double crossfade;
        double start; // the middle of its crossfade, in the mix
    };
    std::vector<LivePiece> pieces;
    TracklistSettings settings = TracklistSettings::live();
    if (options.fileSettings) {
        settings = TracklistSettings();
        settings.followsLiveEdge = true;
    }
    Tracklist tracklist(identifier, settings);
    // The stretches as `tracklist -` prints them: followed as a file's are.
    Tracklist stretches(identifier);
    std::vector<NowPlaying> told;
    std::vector<double> toldAt;
    std::vector<Stretch> found;
    std::vector<double> decidedAt;
    double mixed = 0, cpu = 0;
    std::vector<float> tail;
    auto feed = [&](const float* samples, size_t count) {
        for (size_t at = 0; at < count; at += SAMPLE_RATE / 10) {
            size_t n = std::min<size_t>(SAMPLE_RATE / 10, count - at);
            const double t0 = threadSeconds();
            tracklist.push(samples + at, n);
            stretches.push(samples + at, n);
            tracklist.takeDecided();
            cpu += threadSeconds() - t0;
            mixed += double(n) / SAMPLE_RATE;
            for (const NowPlaying& now : tracklist.takeNowPlaying()) {
                told.push_back(now);
                toldAt.push_back(mixed);
            }
            for (const Stretch& s : stretches.takeDecided()) {
                found.push_back(s);
                decidedAt.push_back(mixed);
            }
        }
    };
    for (size_t k = 0; k < mixable.size(); ++k) {
        const std::vector<float>& song = decoded[mixable[k]];
        double seconds = 60 + 30 * unit(random);
        double from = (double(song.size()) / SAMPLE_RATE - seconds) / 2;
        std::vector<float> samples(song.begin() + long(from * SAMPLE_RATE),
                                   song.begin() + long((from + seconds) * SAMPLE_RATE));
        LivePiece piece { mixable[k], k == 0 ? 0 : 2 + 6 * unit(random), 0 };
        size_t fade = std::min({ size_t(piece.crossfade * SAMPLE_RATE), tail.size(), samples.size() });
        piece.start = mixed + double(tail.size() - fade) / SAMPLE_RATE + double(fade) / 2 / SAMPLE_RATE;
        for (size_t i = 0; i < fade; ++i) {
            float in = float(i) / float(fade);
            samples[i] = tail[tail.size() - fade + i] * (1 - in) + samples[i] * in;
        }
        feed(tail.data(), tail.size() - fade);
        size_t keep = std::min(samples.size(), size_t(8 * SAMPLE_RATE));
        feed(samples.data(), samples.size() - keep);
        tail.assign(samples.end() - long(keep), samples.end());
        pieces.push_back(piece);
    }
    feed(tail.data(), tail.size());
    stretches.finish();
    for (const Stretch& s : stretches.takeDecided()) {
        found.push_back(s);
        decidedAt.push_back(mixed);
    }

    // A line is right when the song it names can be heard where it was
    // judged (from the start of its crossfade in to the end of its
    // crossfade out).
    auto audible = [&](size_t i, double t) {
        double from = pieces[i].start - pieces[i].crossfade / 2;
        double to = i + 1 < pieces.size() ? pieces[i + 1].start + pieces[i + 1].crossfade / 2 : mixed;
        return t >= from && t < to;
    };
    int right = 0, wrong = 0, unknown = 0;
    for (const NowPlaying& now : told) {
        if (!now.known) {
            ++unknown;
            continue;
        }
        bool heard = false;
        for (size_t i = 0; i < pieces.size(); ++i)
            heard = heard || (int64_t(pieces[i].song + 1) == now.song.id && audible(i, now.heardSeconds));
        (heard ? right : wrong) += 1;
    }
    std::vector<double> delays, stretchDelays;
    int unnamed = 0, wrongFirst = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int64_t id = int64_t(pieces[i].song + 1);
        const double from = pieces[i].start - pieces[i].crossfade / 2;
        const double end = i + 1 < pieces.size() ? pieces[i + 1].start : mixed;
        double first = -1;
        for (size_t k = 0; k < told.size() && first < 0; ++k)
            if (told[k].known && told[k].song.id == id && toldAt[k] >= from && toldAt[k] < end + 15)
                first = toldAt[k];
        if (first < 0)
            ++unnamed;
        else
            delays.push_back(first - pieces[i].start);
        // What was told first after the song began, when another song.
        for (size_t k = 0; k < told.size(); ++k) {
            if (toldAt[k] >= pieces[i].start && toldAt[k] < end) {
                wrongFirst += told[k].known && told[k].song.id != id
                    && !(i > 0 && told[k].song.id == int64_t(pieces[i - 1].song + 1));
                break;
            }
        }
        for (size_t k = 0; k < found.size(); ++k) {
            if (found[k].known && found[k].song.id == id && found[k].endSeconds > pieces[i].start
                && found[k].startSeconds < end) {
                stretchDelays.push_back(decidedAt[k] - pieces[i].start);
                break;
            }
        }
    }
    int named = 0, exact = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const double end = i + 1 < pieces.size() ? pieces[i + 1].start : mixed;
        for (const Stretch& s : found) {
            double overlap = std::min(end, s.endSeconds) - std::max(pieces[i].start, s.startSeconds);
            if (s.known && s.song.id == int64_t(pieces[i].song + 1) && overlap > (end - pieces[i].start) / 2) {
                ++named;
                exact += std::fabs(s.startSeconds - pieces[i].start) <= 2 && std::fabs(s.endSeconds - end) <= 2;
            }
        }
    }
    // One row per piece played: a piece named by several rows is split, a
    // row of under 3 s is a blip, and a row naming a song over a piece that
    // is another names those seconds wrongly.
    int splitPieces = 0, blips = 0;
    double wrongSeconds = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const double end = i + 1 < pieces.size() ? pieces[i + 1].start : mixed;
        int rows = 0;
        for (const Stretch& s : found) {
            const double overlap = std::min(end, s.endSeconds) - std::max(pieces[i].start, s.startSeconds);
            if (overlap <= 0 || !s.known)
                continue;
            if (s.song.id == int64_t(pieces[i].song + 1))
                rows += overlap >= 3;
            else
                wrongSeconds += overlap;
        }
        splitPieces += rows > 1;
    }
    for (const Stretch& s : found)
        blips += s.endSeconds - s.startSeconds < 3;
    std::printf("mix: %.0f s, %zu songs of 60-90 s, crossfades of 2-8 s, fed a tenth of a second at a time; "
                "both tracklists: %.1f s of processor time on one thread = %.0f x real time\n",
                mixed, pieces.size(), cpu, mixed / cpu);
    std::printf("lines of what plays now: %zu (%d naming a song that could be heard there, %d naming one that "
                "could not, %d nothing known)\n",
                told.size(), right, wrong, unknown);
    std::printf("from a song's start to the first line naming it: median %.1f s, worst %.1f s, %zu of %zu songs "
                "within 15 s, %d never named live; %d songs first told as another song\n",
                median(delays), delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
                size_t(std::count_if(delays.begin(), delays.end(), [](double d) { return d <= 15; })), pieces.size(),
                unnamed, wrongFirst);
    std::printf("stretches: %zu; songs named over most of where they played: %d of %zu, both boundaries within 2 s: "
                "%d; from a song's start to its stretch's line: median %.1f s, worst %.1f s\n",
                found.size(), named, pieces.size(), exact, median(stretchDelays),
                stretchDelays.empty() ? 0.0 : *std::max_element(stretchDelays.begin(), stretchDelays.end()));
    std::printf("rows: %.2f a piece; pieces split over several rows: %d; rows under 3 s: %d; seconds named as "
                "another song than the one playing: %.1f\n",
                double(found.size()) / double(std::max<size_t>(1, pieces.size())), splitPieces, blips, wrongSeconds);
    if (std::getenv("TRACKLISTBENCH_ROWS")) {
        for (const Stretch& s : found)
            std::printf("row %8.1f %8.1f %s\n", s.startSeconds, s.endSeconds,
                        s.known ? std::to_string(s.song.id).c_str() : "-");
        for (const LivePiece& p : pieces)
            std::printf("piece %8.1f %zu\n", p.start, p.song + 1);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: melodex-tracklistbench [--songs N] [--seconds S] [--hours H] [--threads N]\\n"
                   "       melodex-tracklistbench --music DIR [--mix-songs N] [--threads N]\\n",
                   stderr);
        return 2;
    }
    if (!options.music.empty())
        return liveMain(options);
    // The catalogue, fingerprinted on every thread (not timed).
    auto built = std::chrono::steady_clock::now();
    std::vector<std::vector<Landmark>> fingerprints(size_t(options.songs));
    std::vector<std::vector<uint32_t>> frameBits(size_t(options.songs));
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&, t] {
            Fingerprinter fingerprinter(catalogueSettings());
            for (int i = t; i < options.songs; i += options.threads) {
                Spectrogram spectrogram
                    = fingerprinter.spectrogram(DemoSynthesiser::song(uint32_t(i + 1), options.songSeconds).samples);
                fingerprints[size_t(i)] = fingerprinter.landmarks(fingerprinter.peaks(spectrogram));
                frameBits[size_t(i)] = RecordingPrint::make(spectrogram, RecordingPrintSettings {}, false).bits;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    Identifier identifier;
    for (int i = 0; i < options.songs; ++i) {
        SongInfo info;
        info.id = i + 1;
        identifier.addSong(info, fingerprints[size_t(i)], std::move(frameBits[size_t(i)]));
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
