/*
 * Runs one command of the command line: runCommand looks its name up in a table, parse sorts the
 * other arguments into options and positionals, and the command's function returns the exit
 * status. Those functions answer --help first, then check their arguments, open the catalogue and
 * do the work through Indexer, Identifier or IdServer. The catalogue is opened for writing by
 * index, demo and remove, and read-only by list, identify and serve. Objects that are given the
 * catalogue are declared after it, so they are destroyed before it.
 */
#include "Commands.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "AudioDecoder.h"
#include "DemoSynthesiser.h"
#include "IdServer.h"
#include "Indexer.h"
#include "Log.h"
#include "WavImageReader.h"
#include "WavImageWriter.h"

namespace idserver {

namespace {
constexpr const char* DEFAULT_CATALOGUE = "melodex-catalogue";
// Kept apart from the failure code, so that a script can tell an unknown song from a recording or
// catalogue that could not be read.
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_FAILURE_CODE = 2;

// Options of the form "--name value" (or "--name" alone for flags) and the
// remaining positional arguments.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool help = false;

    std::string get(const std::string& name, const std::string& fallback) const
    {
        auto found = options.find(name);
        // The fallback is for an absent option only; one given with an empty value returns that
        // empty text.
        return found == options.end() ? fallback : found->second;
    }
};

// Starts at 1 because args[0] is the command's name. valued lists the options this command
// accepts, each of which takes the next argument as its value, whatever that looks like. "index
// --threads 4 music" gives options["threads"] = "4" and the positional "music". False means the
// complaint is already printed.
bool parse(const std::vector<std::string>& args, const std::vector<std::string>& valued, Arguments& out)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so an unknown option later on the line still makes the
            // whole parse fail.
            out.help = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            if (std::find(valued.begin(), valued.end(), name) == valued.end() || i + 1 >= args.size()) {
                std::fprintf(stderr, "unknown option or missing value: %s\n", a.c_str());
                return false;
            }
            // The increment steps over the value, which would otherwise be taken as a positional
            // too. An option given twice keeps its last value.
            out.options[name] = args[++i];
        } else {
            out.positional.push_back(a);
        }
    }
    return true;
}

// Help that was asked for (code 0) goes to stdout, where it can be piped; help shown because of a
// mistake goes to stderr. Handing the code back lets callers write "return usage(...)".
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
                        "  list      list the songs in the catalogue\n"
                        "  remove    remove songs from the catalogue\n\n"
                        "Every command takes --catalogue DIR (default ./melodex-catalogue) and --help.\n";

const char* INDEX_HELP = "usage: melodex-idserver index [--catalogue DIR] [--threads N] PATH...\n"
                         "Adds each audio file (WAV, FLAC, Ogg, MP3, ...) and every audio file under each\n"
                         "folder. Tags give title, artist and album; the cover is the embedded picture or\n"
                         "cover.jpg / folder.jpg beside the file. Unchanged files are skipped; files that\n"
                         "cannot be read are named and skipped.\n";

// The defaults 36 and 30 are repeated as fallbacks in demoCommand; change both together.
const char* DEMO_HELP = "usage: melodex-idserver demo [--catalogue DIR] [--songs N] [--seconds S] [--clips DIR]\n"
                        "Synthesises N songs (default 36) of S seconds (default 30), with titles, artists\n"
                        "and covers, and indexes them. Running it again changes nothing. --clips writes an\n"
                        "11-second recording of each song, as the phone sends it, into DIR.\n";

const char* SERVE_HELP = "usage: melodex-idserver serve [--catalogue DIR] --listen ADDR:PORT [--config FILE]\n"
                         "                              [--threads N] [--timeout SECONDS]\n"
                         "Answers POST /servlet/QuarnelId with the identification reply and\n"
                         "GET /art/N.jpg with covers. --config names a file of link templates\n"
                         "(default: DIR/idserver.conf when present). Stops on Ctrl-C.\n";

const char* IDENTIFY_HELP = "usage: melodex-idserver identify [--catalogue DIR] FILE\n"
                            "Identifies a recording (the phone's WAV image or any audio file) and prints the\n"
                            "match and its score. Exit status 0 for a match, 1 for none, 2 for an error.\n";

const char* LIST_HELP = "usage: melodex-idserver list [--catalogue DIR]\n"
                        "Prints id, length, title, artist, album and source of every song.\n";

const char* REMOVE_HELP = "usage: melodex-idserver remove [--catalogue DIR] ID...\n"
                          "Removes the songs with these ids (see list).\n";

bool openCatalogue(const Arguments& args, bool readOnly, std::unique_ptr<Catalogue>& catalogue)
{
    std::string folder = args.get("catalogue", DEFAULT_CATALOGUE);
    // A read-only open does not create a database, so the usual cause, a catalogue not built yet,
    // is caught here with a hint on how to build one. Commands that write skip this check, because
    // opening for writing creates what is missing.
    if (readOnly && !std::filesystem::exists(folder + "/catalogue.db")) {
        std::fprintf(stderr, "no catalogue in %s (build one with index or demo)\n", folder.c_str());
        return false;
    }
    return Catalogue::open(folder, readOnly, catalogue) == RESULT_OK;
}

int threadsOption(const Arguments& args)
{
    // hardware_concurrency may return 0 when the count is unknown.
    int fallback = int(std::max(1u, std::thread::hardware_concurrency()));
    // atoi gives 0 for text such as "abc", so that, like zero or a negative number, ends as one
    // thread.
    return std::max(1, std::atoi(args.get("threads", std::to_string(fallback)).c_str()));
}

void printReport(const char* what, const IndexReport& report)
{
    std::printf("%s: %d indexed (%.0f s of audio), %d unchanged, %d skipped\n", what, report.indexed,
                report.audioSeconds, report.unchanged, report.skipped);
}

int indexCommand(const Arguments& args)
{
    if (args.help)
        return usage(INDEX_HELP, 0);
    if (args.positional.empty())
        return usage(INDEX_HELP, EXIT_FAILURE_CODE);
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threadsOption(args));
    IndexReport report;
    // One report adds up over all paths. A path that fails counts as skipped and does not stop the
    // ones after it, and the exit status stays 0.
    for (const std::string& path : args.positional) {
        if (indexer.indexPath(path, report) != RESULT_OK)
            ++report.skipped;
    }
    printReport("index", report);
    return 0;
}

int writeClips(const std::string& folder, int songs, double seconds)
{
    std::filesystem::create_directories(folder);
    for (int seed = 1; seed <= songs; ++seed) {
        // The song is synthesised anew from its seed and length, so nothing is read back from the
        // catalogue.
        DemoSong song = DemoSynthesiser::song(uint32_t(seed), seconds);
        // Eleven seconds from somewhere in the middle, a little quieter.
        size_t start = std::min(song.samples.size(), size_t(SAMPLE_RATE) * size_t(seed % 7 + 3));
        // The clip starts 3 to 9 seconds in, depending on the seed: seed 1 gives 1 % 7 + 3 = 4,
        // seed 6 gives 9 and seed 7 gives 3. The min above keeps the start iterator within a
        // shorter song.
        std::vector<float> clip(song.samples.begin() + long(start), song.samples.end());
        for (float& v : clip)
            v *= 0.5f;
        std::vector<uint8_t> image = WavImageWriter::clientImage(clip);
        char name[32];
        // Pads to two digits, so seed 7 gives "/clip-07.wav"; larger numbers just grow, and the
        // 5000 that demoCommand allows still fits the buffer.
        std::snprintf(name, sizeof name, "/clip-%02d.wav", seed);
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    }
    std::printf("demo: wrote %d clips to %s\n", songs, folder.c_str());
    return 0;
}

int demoCommand(const Arguments& args)
{
    if (args.help)
        return usage(DEMO_HELP, 0);
    int songs = std::atoi(args.get("songs", "36").c_str());
    double seconds = std::atof(args.get("seconds", "30").c_str());
    // This also catches text such as "abc", which atoi and atof turn into 0. It comes before the
    // catalogue is opened, so a bad option creates no folder.
    if (songs < 1 || songs > 5000 || seconds < 12 || seconds > 600) {
        std::fputs("demo: --songs must be 1..5000 and --seconds 12..600\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threadsOption(args));
    IndexReport report;
    indexer.indexDemo(songs, seconds, report);
    printReport("demo", report);
    std::string clips = args.get("clips", "");
    return clips.empty() ? 0 : writeClips(clips, songs, seconds);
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
        // Tab-separated, one song a line. The length is cut to whole seconds before it is split:
        // 225.9 becomes 225 and prints as 3:45.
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
        // The whole argument has to be a number: "12x" stops at the x and is refused rather than
        // removing song 12. The empty text needs its own test, because strtoll then leaves end on
        // the terminating zero, just as after a full parse.
        Result result = (end && *end == '\0' && !id.empty()) ? catalogue->remove(value) : RESULT_BAD_ARGUMENT;
        if (result == RESULT_OK) {
            std::printf("removed %s\n", id.c_str());
        } else {
            std::fprintf(stderr, "remove: %s: %s\n", id.c_str(), resultName(result));
            // A bad or unknown id does not keep the others from being removed; it only turns the
            // final exit status into 2.
            ++failures;
        }
    }
    return failures ? EXIT_FAILURE_CODE : 0;
}

// Reads a recording: the phone's image or a short WAV directly, anything
// else through the general decoder.
Result readRecording(const std::string& path, std::vector<float>& samples)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return RESULT_IO_ERROR;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Failure here is no error yet, only a sign that the bytes are not in a form this reader
    // takes. decodeFile then opens the file again by its path and clears samples first, so nothing
    // from this attempt remains.
    if (WavImageReader::read(bytes.data(), bytes.size(), samples) == RESULT_OK)
        return RESULT_OK;
    std::string error;
    Result result = AudioDecoder::decodeFile(path, samples, error);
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
    // The order matters: load needs the open catalogue, and || skips it when opening failed.
    if (!openCatalogue(args, true, catalogue) || Identifier::load(*catalogue, identifier) != RESULT_OK) {
        return EXIT_FAILURE_CODE;
    }
    std::vector<float> samples;
    if (readRecording(args.positional[0], samples) != RESULT_OK) {
        std::fprintf(stderr, "identify: cannot read %s\n", args.positional[0].c_str());
        return EXIT_FAILURE_CODE;
    }
    Identification found = identifier->identify(samples);
    if (!found.matched) {
        // Finding nothing is a regular result, so it goes to stdout; the best score beside the
        // threshold shows how near it came.
        std::printf("no match (best score %d, threshold %d)\n", found.score, identifier->minScore());
        return EXIT_NO_MATCH;
    }
    std::printf("match: %s - %s (%s), id %lld, score %d, at %.1f s, speed %.2f\n", found.song.artist.c_str(),
                found.song.title.c_str(), found.song.album.c_str(), static_cast<long long>(found.song.id), found.score,
                found.offsetSeconds, found.speed);
    return 0;
}

bool parseListen(const std::string& listen, ServerOptions& options)
{
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos)
        return false;
    options.address = listen.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    // Without the last test, "host:" would pass as port 0, since strtol reads 0 from empty text. A
    // port 0 that is written out is accepted.
    if (!end || *end != '\0' || port < 0 || port > 65535 || colon + 1 == listen.size())
        return false;
    options.port = uint16_t(port);
    if (options.address.empty() || options.address == "*")
        options.address = "0.0.0.0";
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
    if (!parseListen(args.get("listen", ""), options))
        return usage(SERVE_HELP, EXIT_FAILURE_CODE);
    options.threads = threadsOption(args);
    // At least 1: text that is no number, zero and negative values all become one second.
    options.idleSeconds = unsigned(std::max(1, std::atoi(args.get("timeout", "10").c_str())));
    ServiceConfig config;
    std::string folder = args.get("catalogue", DEFAULT_CATALOGUE);
    std::string configPath = args.get("config", folder + "/idserver.conf");
    // A file named with --config must load, so a mistyped name stops the start. The default file
    // is optional and is read only if it exists.
    if ((args.options.count("config") || std::filesystem::exists(configPath))
        && ServiceConfig::load(configPath, config) != RESULT_OK) {
        return EXIT_FAILURE_CODE;
    }
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openCatalogue(args, true, catalogue) || Identifier::load(*catalogue, identifier) != RESULT_OK) {
        return EXIT_FAILURE_CODE;
    }
    // A negative minScore leaves the identifier's own threshold in place. This is set before the
    // server starts, so that no request is judged by another one.
    if (config.minScore >= 0)
        identifier->setMinScore(config.minScore);
    // Declared after the config, catalogue and identifier it is given, so it is destroyed first,
    // while they still exist.
    std::unique_ptr<IdServer> server;
    if (IdServer::start(options, *identifier, *catalogue, config, server) != RESULT_OK)
        return EXIT_FAILURE_CODE;
    int received = 0;
    // The main thread waits here for as long as the server runs. sigwait returns nonzero on an
    // error, in which case the wait begins again; received is only meaningful after a 0.
    while (sigwait(&stopSignals, &received) != 0) { }
    logLine("serve", std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
} // namespace

int runCommand(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // No command at all is a mistake (stderr, status 2), unlike a request for help (stdout,
        // status 0).
        return usage(MAIN_HELP, args.empty() ? EXIT_FAILURE_CODE : 0);
    }
    // Each entry pairs a command's function with the options parse accepts for it. An option that
    // a function reads but that is not listed here is refused as unknown before the function runs.
    static const std::map<std::string, std::pair<int (*)(const Arguments&), std::vector<std::string>>> commands = {
        { "index", { indexCommand, { "catalogue", "threads" } } },
        { "demo", { demoCommand, { "catalogue", "threads", "songs", "seconds", "clips" } } },
        { "serve", { serveCommand, { "catalogue", "listen", "config", "threads", "timeout" } } },
        { "identify", { identifyCommand, { "catalogue" } } },
        { "list", { listCommand, { "catalogue" } } },
        { "remove", { removeCommand, { "catalogue" } } },
    };
    auto found = commands.find(args[0]);
    if (found == commands.end()) {
        std::fprintf(stderr, "unknown command: %s\n\n", args[0].c_str());
        return usage(MAIN_HELP, EXIT_FAILURE_CODE);
    }
    Arguments parsed;
    if (!parse(args, found->second.second, parsed))
        return EXIT_FAILURE_CODE;
    return found->second.first(parsed);
}

} // namespace idserver
