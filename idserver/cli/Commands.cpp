#include "cli/Commands.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "base/FileReader.h"
#include "base/Log.h"
#include "base/ProgressBar.h"
#include "catalogue/DemoSynthesiser.h"
#include "catalogue/Indexer.h"
#include "cli/TracklistWriter.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/AudioStream.h"
#include "match/Tracklist.h"
#include "server/IdServer.h"
#include "server/WavImageReader.h"
#include "server/WavImageWriter.h"
#include "web/WebService.h"

namespace idserver {

namespace {
constexpr const char* DEFAULT_CATALOGUE = "melodex-catalogue";
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_SOME_SKIPPED = 1;
constexpr int EXIT_FAILURE_CODE = 2;
// identify reads at most this much of a recording: the phone sends 11 s,
// and a request may carry 30.
constexpr size_t MAX_RECORDING_BYTES = 4u << 20;
constexpr double MAX_RECORDING_SECONDS = 30;

// Options of the form "--name value" (or "--name" alone for flags) and the
// remaining positional arguments.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool help = false;

    std::string get(const std::string& name, const std::string& fallback) const
    {
        auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

bool parse(const std::vector<std::string>& args, const std::vector<std::string>& valued, Arguments& out)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            if (std::find(valued.begin(), valued.end(), name) == valued.end() || i + 1 >= args.size()) {
                std::fprintf(stderr, "unknown option or missing value: %s\n", a.c_str());
                return false;
            }
            out.options[name] = args[++i];
        } else {
            out.positional.push_back(a);
        }
    }
    return true;
}

int usage(const char* text, int code)
{
    std::fputs(text, code == 0 ? stdout : stderr);
    return code;
}

const char* MAIN_HELP = "usage: melodex-idserver COMMAND [options]\n"
                        "Identifies songs from short recordings against a catalogue of your music.\n\n"
                        "commands:\n"
                        "  index     add audio files or folders to the catalogue\n"
                        "  demo      build a catalogue of synthesised songs (no music needed)\n"
                        "  serve     answer identification requests over HTTP\n"
                        "  identify  identify one recording and print the match\n"
                        "  tracklist what played when in a long recording or a live stream\n"
                        "  list      list the songs in the catalogue\n"
                        "  remove    remove songs from the catalogue\n"
                        "  compact   drop what removed and replaced songs left in a cluster\n\n"
                        "Every command takes --catalogue WHERE, --config FILE and --help. WHERE is a\n"
                        "folder (default ./melodex-catalogue) or redis://HOST:PORT[,HOST:PORT...], seed\n"
                        "nodes of a Redis Cluster. FILE (default: WHERE/idserver.conf for a folder, when\n"
                        "present) holds settings; a cluster's password is read from MELODEX_REDIS_PASSWORD\n"
                        "or else from the line \"redisPassword = ...\" of FILE, which only its owner may\n"
                        "read.\n";

const char* INDEX_HELP
    = "usage: melodex-idserver index [--catalogue WHERE] [--config FILE] [--threads N] [--from DIR]\n"
      "                              [--keys pairs|triplets] PATH...\n"
      "Adds each audio file (WAV, FLAC, Ogg, MP3, ..., tracker modules) and every audio\n"
      "file under each folder. Tags give title, artist and album; the cover is the\n"
      "embedded picture or cover.jpg / folder.jpg beside the file. Unchanged files are\n"
      "left as they are; files and folders that cannot be read are named and skipped.\n"
      "When the catalogue cannot store a song (disk full, locked by another writer for\n"
      "5 s, not writable) the song is named and indexing stops.\n"
      "Exit status: 0 every file stored or unchanged, 1 some files or folders skipped\n"
      "as unreadable, 2 songs not stored or the catalogue not writable (or usage).\n"
      "--from DIR copies the songs of another catalogue (a folder) as they are, without\n"
      "decoding the audio again: the way to move a catalogue onto a cluster.\n"
      "--keys pairs|triplets chooses, for a cluster that holds no song yet, what its\n"
      "postings are filed under: pairs (default; up to about 10,000 songs) or triplets,\n"
      "whose keys stay short at a million songs, for more memory (about twice at that\n"
      "size, far more in a small cluster), six times the keys a query reads and fewer\n"
      "clips found in loud noise. Later runs keep the cluster's choice.\n";

const char* DEMO_HELP = "usage: melodex-idserver demo [--catalogue WHERE] [--config FILE] [--songs N] [--seconds S]\n"
                        "                             [--clips DIR] [--wav DIR] [--keys pairs|triplets]\n"
                        "Synthesises N songs (default 36) of S seconds (default 30), with titles, artists\n"
                        "and covers, and indexes them. Running it again changes nothing. --clips writes an\n"
                        "11-second recording of each song, as the phone sends it, into DIR. --wav writes\n"
                        "each song whole as an ordinary WAV file (01.wav ...) into DIR, to play to a\n"
                        "microphone. --keys: as for index.\n"
                        "Exit status: 0 every song stored, 2 songs not stored or the catalogue not writable.\n";

const char* SERVE_HELP = "usage: melodex-idserver serve [--catalogue WHERE] --listen ADDR:PORT [--config FILE]\n"
                         "                              [--threads N] [--timeout SECONDS]\n"
                         "Answers POST /servlet/QuarnelId with the identification reply and\n"
                         "GET /art/N.jpg with covers. --config names a file of link templates\n"
                         "(default: WHERE/idserver.conf for a folder, when present). Stops on Ctrl-C or SIGTERM.\n"
                         "ADDR is an IPv4 address: 127.0.0.1 answers this machine only, 0.0.0.0 every\n"
                         "network interface. --threads 1..256 (default: one per processor);\n"
                         "--timeout 1..3600 seconds a connection may stay silent (default 10).\n";

const char* IDENTIFY_HELP = "usage: melodex-idserver identify [--catalogue WHERE] [--config FILE] FILE\n"
                            "Identifies a recording (the phone's WAV image or any audio file; its first 30\n"
                            "seconds) and prints the match and its score. Exit status 0 for a match, 1 for\n"
                            "none, 2 for an error.\n";

const char* TRACKLIST_HELP
    = "usage: melodex-idserver tracklist [--catalogue WHERE] [--config FILE] [--format text|csv|json|cue]\n"
      "                                  [--rate HZ] [--channels N] [--encoding ENC] FILE|-\n"
      "Prints what played when: one line per stretch (start, end, title, artist, album and\n"
      "the confidence, the score of its best 11-second window), music or talk the catalogue\n"
      "does not know as unknown. Songs are followed through crossfades, repeats, cuts,\n"
      "noise and speeds up to 8 % either way. FILE is any audio file the service reads\n"
      "(a progress bar shows on a terminal); - reads raw samples from standard input and\n"
      "prints each stretch once it is decided (about half a minute behind), e.g.\n"
      "  parec -d @DEFAULT_MONITOR@ | melodex-idserver tracklist -\n"
      "--rate (default 44100), --channels (default 2) and --encoding (s16le, s16be, s24le,\n"
      "s32le, f32le or u8; default s16le) describe the raw samples, as sox and ffmpeg name\n"
      "them. --format: text (default), csv (with a header row), json (an array) or cue\n"
      "(a CUE sheet). Needs a folder catalogue. Exit status 0 done, 2 an error.\n";

const char* LIST_HELP = "usage: melodex-idserver list [--catalogue WHERE] [--config FILE]\n"
                        "Prints id, length, title, artist, album and source of every song.\n";

const char* REMOVE_HELP = "usage: melodex-idserver remove [--catalogue WHERE] [--config FILE] ID...\n"
                          "Removes the songs with these ids (see list).\n";

const char* COMPACT_HELP = "usage: melodex-idserver compact [--catalogue WHERE] [--config FILE]\n"
                           "On a cluster, removes the postings that replaced and removed songs, and songs\n"
                           "whose indexer died, left behind, and gives back the room that growing values\n"
                           "keep. Safe while serve and index run; a run that is stopped is completed by the\n"
                           "next. A folder catalogue needs none. Exit status 0 done, 2 the cluster failed.\n";

// After a change, the songs stored since the last commit become a segment
// of the index and segments are merged as the merge policy says, so the next
// serve or identify (and a running serve) answers from them; also after a
// run that changed nothing, as a run before may have stopped half-way. A
// failure here is logged and costs only time: the songs stay in their rows
// and are searched from memory until a commit takes them.
void refreshIndexFile(const Arguments&, Catalogue& catalogue)
{
    catalogue.commitIndex(true);
}

bool isCluster(const std::string& location)
{
    return location.rfind(Catalogue::REDIS_SCHEME, 0) == 0;
}

// The configuration: --config FILE, or else DIR/idserver.conf when the
// catalogue is a folder that has one. False (after one line) when the file
// cannot be used.
bool loadConfig(const Arguments& args, ServiceConfig& config)
{
    std::string location = args.get("catalogue", DEFAULT_CATALOGUE);
    std::string path = args.get("config", "");
    if (!args.options.count("config") && !isCluster(location) && std::filesystem::exists(location + "/idserver.conf"))
        path = location + "/idserver.conf";
    if (path.empty() && !args.options.count("config"))
        return true;
    return ServiceConfig::load(path, config) == RESULT_OK;
}

bool openCatalogue(const Arguments& args, bool readOnly, std::unique_ptr<Catalogue>& catalogue)
{
    std::string folder = args.get("catalogue", DEFAULT_CATALOGUE);
    if (!isCluster(folder) && readOnly && !std::filesystem::exists(folder + "/catalogue.db")) {
        std::fprintf(stderr, "no catalogue in %s (build one with index or demo)\n", folder.c_str());
        return false;
    }
    // A cluster's password may be in the configuration.
    ServiceConfig config;
    if (!loadConfig(args, config))
        return false;
    return Catalogue::open(folder, readOnly, catalogue, config.redisPassword) == RESULT_OK;
}

// --keys pairs|triplets: what a cluster files its postings under, chosen
// while it holds no song (a folder files them by pair).
bool keysOption(const Arguments& args, const char* command, Catalogue& catalogue)
{
    auto found = args.options.find("keys");
    if (found == args.options.end())
        return true;
    if (found->second != "pairs" && found->second != "triplets") {
        std::fprintf(stderr, "%s: --keys must be pairs or triplets, not \"%s\"\n", command, found->second.c_str());
        return false;
    }
    Catalogue::Keys keys = found->second == "triplets" ? Catalogue::Keys::TRIPLETS : Catalogue::Keys::PAIRS;
    Result result = catalogue.chooseKeys(keys);
    if (result == RESULT_UNSUPPORTED)
        std::fprintf(stderr, "%s: --keys triplets needs a cluster catalogue\n", command);
    else if (result == RESULT_BAD_ARGUMENT)
        std::fprintf(stderr, "%s: the cluster's songs are filed under %s; --keys %s needs an empty cluster\n", command,
                     keys == Catalogue::Keys::TRIPLETS ? "pairs" : "triplets", found->second.c_str());
    else if (result != RESULT_OK)
        std::fprintf(stderr, "%s: the cluster does not answer\n", command);
    return result == RESULT_OK;
}

// A whole number option within [min, max]; anything else is refused with one line.
bool numberOption(const Arguments& args, const char* command, const char* name, long min, long max, long fallback,
                  long& value)
{
    auto found = args.options.find(name);
    if (found == args.options.end()) {
        value = fallback;
        return true;
    }
    const std::string& text = found->second;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end != '\0' || errno != 0 || value < min || value > max) {
        std::fprintf(stderr, "%s: --%s must be a whole number from %ld to %ld, not \"%s\"\n", command, name, min, max,
                     text.c_str());
        return false;
    }
    return true;
}

constexpr long MAX_THREADS = 256;

bool threadsOption(const Arguments& args, const char* command, int& threads)
{
    long value = 0;
    long fallback = long(std::max(1u, std::min(unsigned(MAX_THREADS), std::thread::hardware_concurrency())));
    if (!numberOption(args, command, "threads", 1, MAX_THREADS, fallback, value))
        return false;
    threads = int(value);
    return true;
}

void printReport(const char* what, const IndexReport& report)
{
    std::printf("%s: %d indexed (%.0f s of audio), %d unchanged, %d skipped, %d not stored\n", what, report.indexed,
                report.audioSeconds, report.unchanged, report.skipped, report.notStored);
}

int reportStatus(const IndexReport& report)
{
    if (report.notStored > 0)
        return EXIT_FAILURE_CODE;
    return report.skipped > 0 ? EXIT_SOME_SKIPPED : 0;
}

int indexCommand(const Arguments& args)
{
    if (args.help)
        return usage(INDEX_HELP, 0);
    if (args.positional.empty() && !args.options.count("from"))
        return usage(INDEX_HELP, EXIT_FAILURE_CODE);
    int threads = 0;
    if (!threadsOption(args, "index", threads))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue) || !keysOption(args, "index", *catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threads);
    IndexReport report;
    if (args.options.count("from")) {
        std::unique_ptr<Catalogue> source;
        if (Catalogue::open(args.get("from", ""), true, source) != RESULT_OK)
            return EXIT_FAILURE_CODE;
        indexer.copyFrom(*source, report);
    }
    for (const std::string& path : args.positional) {
        Result result = indexer.indexPath(path, report);
        if (result == RESULT_NOT_FOUND)
            ++report.skipped;
        else if (result != RESULT_OK)
            break;
    }
    printReport("index", report);
    refreshIndexFile(args, *catalogue);
    return reportStatus(report);
}

int writeClips(const std::string& folder, int songs, double seconds)
{
    std::filesystem::create_directories(folder);
    for (int seed = 1; seed <= songs; ++seed) {
        DemoSong song = DemoSynthesiser::song(uint32_t(seed), seconds);
        // Eleven seconds from somewhere in the middle, a little quieter.
        size_t start = std::min(song.samples.size(), size_t(SAMPLE_RATE) * size_t(seed % 7 + 3));
        std::vector<float> clip(song.samples.begin() + long(start), song.samples.end());
        for (float& v : clip)
            v *= 0.5f;
        std::vector<uint8_t> image = WavImageWriter::clientImage(clip);
        char name[32];
        std::snprintf(name, sizeof name, "/clip-%02d.wav", seed);
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    }
    std::printf("demo: wrote %d clips to %s\n", songs, folder.c_str());
    return 0;
}

int writeSongs(const std::string& folder, int songs, double seconds)
{
    std::filesystem::create_directories(folder);
    for (int seed = 1; seed <= songs; ++seed) {
        std::vector<uint8_t> wav
            = WavImageWriter::pcmWav(DemoSynthesiser::song(uint32_t(seed), seconds).samples, SAMPLE_RATE, 1);
        char name[32];
        std::snprintf(name, sizeof name, "/%02d.wav", seed);
        std::ofstream out(folder + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
        if (!out) {
            std::fprintf(stderr, "demo: cannot write %s%s\n", folder.c_str(), name);
            return EXIT_FAILURE_CODE;
        }
    }
    std::printf("demo: wrote %d songs to %s\n", songs, folder.c_str());
    return 0;
}

int demoCommand(const Arguments& args)
{
    if (args.help)
        return usage(DEMO_HELP, 0);
    int songs = std::atoi(args.get("songs", "36").c_str());
    double seconds = std::atof(args.get("seconds", "30").c_str());
    if (songs < 1 || songs > 5000 || seconds < 12 || seconds > 600) {
        std::fputs("demo: --songs must be 1..5000 and --seconds 12..600\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    int threads = 0;
    if (!threadsOption(args, "demo", threads))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue) || !keysOption(args, "demo", *catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threads);
    IndexReport report;
    indexer.indexDemo(songs, seconds, report);
    printReport("demo", report);
    refreshIndexFile(args, *catalogue);
    if (reportStatus(report) != 0)
        return reportStatus(report);
    std::string clips = args.get("clips", ""), wav = args.get("wav", "");
    if (!clips.empty())
        if (int status = writeClips(clips, songs, seconds); status != 0)
            return status;
    return wav.empty() ? 0 : writeSongs(wav, songs, seconds);
}

int listCommand(const Arguments& args)
{
    if (args.help)
        return usage(LIST_HELP, 0);
    std::unique_ptr<Catalogue> catalogue;
    std::vector<SongInfo> songs;
    if (!openCatalogue(args, true, catalogue) || catalogue->list(songs) != RESULT_OK)
        return EXIT_FAILURE_CODE;
    for (const SongInfo& s : songs) {
        std::printf("%lld\t%d:%02d\t%s\t%s\t%s\t%s\n", static_cast<long long>(s.id), int(s.seconds) / 60,
                    int(s.seconds) % 60, s.title.c_str(), s.artist.c_str(), s.album.c_str(), s.source.c_str());
    }
    std::printf("%zu songs\n", songs.size());
    return 0;
}

int removeCommand(const Arguments& args)
{
    if (args.help)
        return usage(REMOVE_HELP, 0);
    if (args.positional.empty())
        return usage(REMOVE_HELP, EXIT_FAILURE_CODE);
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue))
        return EXIT_FAILURE_CODE;
    int failures = 0;
    for (const std::string& id : args.positional) {
        char* end = nullptr;
        long long value = std::strtoll(id.c_str(), &end, 10);
        Result result = (end && *end == '\0' && !id.empty()) ? catalogue->remove(value) : RESULT_BAD_ARGUMENT;
        if (result == RESULT_OK) {
            std::printf("removed %s\n", id.c_str());
        } else {
            std::fprintf(stderr, "remove: %s: %s\n", id.c_str(), resultName(result));
            ++failures;
        }
    }
    if (failures < int(args.positional.size()))
        refreshIndexFile(args, *catalogue);
    return failures ? EXIT_FAILURE_CODE : 0;
}

int compactCommand(const Arguments& args)
{
    if (args.help)
        return usage(COMPACT_HELP, 0);
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, !isCluster(args.get("catalogue", DEFAULT_CATALOGUE)), catalogue))
        return EXIT_FAILURE_CODE;
    CompactReport report;
    Result result = catalogue->compact(report);
    if (result == RESULT_UNSUPPORTED) {
        std::printf("compact: nothing to do; a folder catalogue keeps nothing of removed songs\n");
        return 0;
    }
    std::printf("compact: %lld postings keys, %lld postings dropped (%lld keys emptied), %lld songs never "
                "completed dropped; postings %.1f MB before, %.1f MB after\n",
                static_cast<long long>(report.keys), static_cast<long long>(report.postingsDropped),
                static_cast<long long>(report.keysDeleted), static_cast<long long>(report.songsDropped),
                double(report.bytesBefore) / 1e6, double(report.bytesAfter) / 1e6);
    return result == RESULT_OK ? 0 : EXIT_FAILURE_CODE;
}

// The catalogue, read only, and its identifier with the configuration's
// answering rule (the same as serve's); false after a line saying why.
bool openIdentifier(const Arguments& args, std::unique_ptr<Catalogue>& catalogue,
                    std::unique_ptr<Identifier>& identifier)
{
    ServiceConfig config;
    if (!loadConfig(args, config) || !openCatalogue(args, true, catalogue)
        || Identifier::load(*catalogue, identifier, catalogue->indexFile()) != RESULT_OK)
        return false;
    config.applyTo(*identifier);
    return true;
}

// Reads a recording: the phone's image or a short WAV directly, anything
// else through the general decoder.
Result readRecording(const std::string& path, std::vector<float>& samples)
{
    // Read a bounded amount: the path may name a device that never ends.
    std::vector<uint8_t> bytes;
    Result read = readWholeFile(path, MAX_RECORDING_BYTES, bytes);
    if (read == RESULT_IO_ERROR) {
        logLine("identify", path + ": cannot read the file");
        return read;
    }
    if (read == RESULT_OK && WavImageReader::read(bytes.data(), bytes.size(), samples) == RESULT_OK)
        return RESULT_OK;
    std::string error;
    Result result = AudioDecoder::decodeFile(path, samples, error, MAX_RECORDING_SECONDS);
    if (result != RESULT_OK)
        logLine("identify", path + ": " + error);
    return result;
}

int identifyCommand(const Arguments& args)
{
    if (args.help)
        return usage(IDENTIFY_HELP, 0);
    if (args.positional.size() != 1)
        return usage(IDENTIFY_HELP, EXIT_FAILURE_CODE);
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openIdentifier(args, catalogue, identifier))
        return EXIT_FAILURE_CODE;
    std::vector<float> samples;
    if (readRecording(args.positional[0], samples) != RESULT_OK) {
        std::fprintf(stderr, "identify: cannot read %s\n", args.positional[0].c_str());
        return EXIT_FAILURE_CODE;
    }
    Identification found = identifier->identify(samples);
    // The score and what it means on this catalogue: how often a song that
    // is not in it would score as high by chance.
    std::string meaning = FalseAnswerModel::describe(found.expectedFalseAnswers);
    if (!found.matched) {
        std::printf("no match (best score %d, expected false answers %s; threshold %d)\n", found.score, meaning.c_str(),
                    identifier->minScore());
        return EXIT_NO_MATCH;
    }
    std::printf("match: %s - %s (%s), id %lld, score %d (expected false answers %s), at %.1f s, speed %.2f\n",
                found.song.artist.c_str(), found.song.title.c_str(), found.song.album.c_str(),
                static_cast<long long>(found.song.id), found.score, meaning.c_str(), found.offsetSeconds, found.speed);
    return 0;
}

// The description of raw samples on standard input; false (after one line)
// for a value that is not one.
bool rawFormatOptions(const Arguments& args, AudioStream::RawFormat& format)
{
    long rate = 0, channels = 0;
    if (!numberOption(args, "tracklist", "rate", 1000, 768000, 44100, rate)
        || !numberOption(args, "tracklist", "channels", 1, 32, 2, channels))
        return false;
    format.rate = double(rate);
    format.channels = int(channels);
    std::string encoding = args.get("encoding", "s16le");
    if (!AudioStream::parseEncoding(encoding, format.encoding)) {
        std::fprintf(stderr, "tracklist: --encoding must be %s, not \"%s\"\n", AudioStream::ENCODING_NAMES,
                     encoding.c_str());
        return false;
    }
    return true;
}

int tracklistCommand(const Arguments& args)
{
    if (args.help)
        return usage(TRACKLIST_HELP, 0);
    if (args.positional.size() != 1)
        return usage(TRACKLIST_HELP, EXIT_FAILURE_CODE);
    const std::string& source = args.positional[0];
    const bool live = source == "-";
    TracklistWriter::Format format = TracklistWriter::Format::TEXT;
    if (!TracklistWriter::parseFormat(args.get("format", "text"), format)) {
        std::fprintf(stderr, "tracklist: --format must be text, csv, json or cue, not \"%s\"\n",
                     args.get("format", "").c_str());
        return EXIT_FAILURE_CODE;
    }
    AudioStream::RawFormat raw;
    if (!rawFormatOptions(args, raw))
        return EXIT_FAILURE_CODE;
    if (!live && (args.options.count("rate") || args.options.count("channels") || args.options.count("encoding"))) {
        std::fputs("tracklist: --rate, --channels and --encoding describe raw samples on standard input (-); a "
                   "file says its own format\n",
                   stderr);
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openIdentifier(args, catalogue, identifier))
        return EXIT_FAILURE_CODE;
    if (!identifier->searchesIndex()) {
        std::fputs("tracklist: needs a folder catalogue (a cluster is searched a clip at a time)\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<AudioStream> audio;
    std::string error;
    Result opened = live ? AudioStream::openRaw(0, raw, audio, error) : AudioStream::openFile(source, audio, error);
    if (opened != RESULT_OK) {
        std::fprintf(stderr, "tracklist: %s: %s\n", live ? "standard input" : source.c_str(), error.c_str());
        return EXIT_FAILURE_CODE;
    }
    Tracklist tracklist(*identifier);
    TracklistWriter writer(stdout, format, live ? "stdin" : source);
    std::unique_ptr<ProgressBar> progress;
    if (!live)
        progress = std::make_unique<ProgressBar>(100);
    int shown = 0;
    bool any = false, begun = false;
    std::vector<float> samples;
    // On a terminal a file's list waits for its bar to finish, rather than
    // cutting into it.
    const bool deferred = !live && isatty(fileno(stderr));
    auto show = [&] {
        if (deferred && progress)
            return;
        for (const Stretch& stretch : tracklist.takeDecided()) {
            if (!begun) {
                writer.begin();
                begun = true;
            }
            writer.write(stretch);
        }
    };
    for (;;) {
        samples.clear();
        bool more = audio->read(samples);
        any = any || !samples.empty();
        tracklist.push(samples.data(), samples.size());
        // The bar goes on standard error, and only while nothing is printed
        // beside it; a terminal that shows both sees whole lines.
        while (progress && shown < int(audio->progress() * 100)) {
            progress->advance(source);
            ++shown;
        }
        show();
        if (!more)
            break;
    }
    progress.reset();
    if (!audio->error().empty()) {
        std::fprintf(stderr, "tracklist: %s: %s\n", live ? "standard input" : source.c_str(), audio->error().c_str());
        return EXIT_FAILURE_CODE;
    }
    if (!any) {
        std::fprintf(stderr, "tracklist: %s: no audio in it\n", live ? "standard input" : source.c_str());
        return EXIT_FAILURE_CODE;
    }
    tracklist.finish();
    show();
    if (!begun)
        writer.begin();
    writer.end();
    return 0;
}

// ADDR:PORT with an explicit IPv4 address: listening on every interface is
// asked for by name (0.0.0.0), never the result of leaving the address out.
bool parseListen(const std::string& listen, ServerOptions& options)
{
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || listen[0] == '*') {
        std::fputs("serve: --listen needs ADDR:PORT with an address: 127.0.0.1:PORT for this machine only,\n"
                   "0.0.0.0:PORT for every network interface\n",
                   stderr);
        return false;
    }
    options.address = listen.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (!end || *end != '\0' || port < 0 || port > 65535 || colon + 1 == listen.size()) {
        std::fprintf(stderr, "serve: not a port number in --listen %s\n", listen.c_str());
        return false;
    }
    options.port = uint16_t(port);
    return true;
}

int serveCommand(const Arguments& args)
{
    if (args.help)
        return usage(SERVE_HELP, 0);
    // The stop signals are blocked before anything else, and so in every
    // thread started from here on: one that arrives while the catalogue loads
    // or the server starts stays pending until sigwait takes it below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ServerOptions options;
    if (!args.options.count("listen"))
        return usage(SERVE_HELP, EXIT_FAILURE_CODE);
    long idleSeconds = 0;
    if (!parseListen(args.get("listen", ""), options) || !threadsOption(args, "serve", options.threads)
        || !numberOption(args, "serve", "timeout", 1, 3600, 10, idleSeconds)) {
        return EXIT_FAILURE_CODE;
    }
    options.idleSeconds = unsigned(idleSeconds);
    ServiceConfig config;
    if (!loadConfig(args, config))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openCatalogue(args, true, catalogue)
        || Identifier::load(*catalogue, identifier, catalogue->indexFile()) != RESULT_OK) {
        return EXIT_FAILURE_CODE;
    }
    config.applyTo(*identifier);
    // The web page and its API are served beside the phone's endpoint, and
    // every request is counted for /metrics.
    ServerMetrics metrics;
    WebService web(*catalogue, *identifier, config, metrics);
    options.routes = &web;
    options.metrics = &metrics;
    std::unique_ptr<IdServer> server;
    if (IdServer::start(options, *identifier, *catalogue, config, server) != RESULT_OK)
        return EXIT_FAILURE_CODE;
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) { }
    logLine("serve", std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
} // namespace

int runCommand(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        return usage(MAIN_HELP, args.empty() ? EXIT_FAILURE_CODE : 0);
    }
    static const std::map<std::string, std::pair<int (*)(const Arguments&), std::vector<std::string>>> commands = {
        { "index", { indexCommand, { "catalogue", "config", "threads", "from", "keys" } } },
        { "demo", { demoCommand, { "catalogue", "config", "threads", "songs", "seconds", "clips", "wav", "keys" } } },
        { "serve", { serveCommand, { "catalogue", "config", "listen", "threads", "timeout" } } },
        { "identify", { identifyCommand, { "catalogue", "config" } } },
        { "tracklist", { tracklistCommand, { "catalogue", "config", "format", "rate", "channels", "encoding" } } },
        { "list", { listCommand, { "catalogue", "config" } } },
        { "remove", { removeCommand, { "catalogue", "config" } } },
        { "compact", { compactCommand, { "catalogue", "config" } } },
    };
    auto found = commands.find(args[0]);
    if (found == commands.end()) {
        std::fprintf(stderr, "unknown command: %s\n\n", args[0].c_str());
        return usage(MAIN_HELP, EXIT_FAILURE_CODE);
    }
    Arguments parsed;
    if (!parse(args, found->second.second, parsed))
        return EXIT_FAILURE_CODE;
    // The libraries underneath may throw (the standard library when memory
    // runs out, for one); that ends the command with one line, not an abort.
    try {
        return found->second.first(parsed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: stopped by an internal error: %s\n", args[0].c_str(), e.what());
        return EXIT_FAILURE_CODE;
    }
}

} // namespace idserver
