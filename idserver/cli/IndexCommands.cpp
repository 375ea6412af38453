#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"
#include "demo/DemoSynthesiser.h"
#include "ingest/Indexer.h"
#include "server/WavImageWriter.h"

namespace idserver {

namespace {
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
} // namespace

int indexCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(INDEX_HELP, 0);
    if (args.positional().empty() && !args.has("from"))
        return CommandOptions::usage(INDEX_HELP, EXIT_FAILURE_CODE);
    int threads = 0;
    if (!args.threads("index", threads))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue) || !keysOption(args, "index", *catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threads);
    IndexReport report;
    if (args.has("from")) {
        std::unique_ptr<Catalogue> source;
        if (Catalogue::open(args.get("from", ""), true, source) != RESULT_OK)
            return EXIT_FAILURE_CODE;
        indexer.copyFrom(*source, report);
    }
    for (const std::string& path : args.positional()) {
        Result result = indexer.indexPath(path, report);
        if (result == RESULT_NOT_FOUND)
            ++report.skipped;
        else if (result != RESULT_OK)
            break;
    }
    printReport("index", report);
    if (!refreshIndexFile(args, *catalogue))
        return EXIT_FAILURE_CODE;
    return reportStatus(report);
}

int demoCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(DEMO_HELP, 0);
    int songs = std::atoi(args.get("songs", "36").c_str());
    double seconds = std::atof(args.get("seconds", "30").c_str());
    if (songs < 1 || songs > 5000 || seconds < 12 || seconds > 1200) {
        std::fputs("demo: --songs must be 1..5000 and --seconds 12..1200\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    int threads = 0;
    if (!args.threads("demo", threads))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue) || !keysOption(args, "demo", *catalogue))
        return EXIT_FAILURE_CODE;
    Indexer indexer(*catalogue, threads);
    IndexReport report;
    indexer.indexDemo(songs, seconds, report);
    printReport("demo", report);
    if (!refreshIndexFile(args, *catalogue))
        return EXIT_FAILURE_CODE;
    if (reportStatus(report) != 0)
        return reportStatus(report);
    std::string clips = args.get("clips", ""), wav = args.get("wav", "");
    if (!clips.empty())
        if (int status = writeClips(clips, songs, seconds); status != 0)
            return status;
    return wav.empty() ? 0 : writeSongs(wav, songs, seconds);
}

} // namespace idserver
