#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/Processors.h"
#include "base/ProgressBar.h"
#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"
#include "cli/CsvField.h"
#include "match/DuplicateFinder.h"
#include "web/JsonWriter.h"

namespace idserver {

namespace {
const char* DUPLICATES_HELP
    = "usage: melodex-idserver duplicates [--catalogue WHERE] [--config FILE] [--format text|csv|json]\n"
      "                                   [--threads N]\n"
      "Lists the songs of the catalogue that hold the same recording: copies under other\n"
      "names, re-encodes, and songs cut from another (with where in it they start). Songs\n"
      "that are only alike (the same album, the same composer) are not listed: most of\n"
      "the shorter song's peaks must be in the other at one offset, over all its length.\n"
      "--format: text (default), csv (with a header row) or json (an array). Needs a folder\n"
      "catalogue. Exit status 0 done (whether or not any were found), 2 an error.\n";

std::string clock(double seconds)
{
    char text[32];
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

struct Described {
    DuplicatePair pair;
    SongInfo first, second;
    double offsetSeconds = 0;
};

void printText(const std::vector<Described>& found)
{
    for (const Described& d : found) {
        auto song = [](const SongInfo& s, double seconds) {
            return std::to_string(s.id) + " \"" + s.title + "\" by " + (s.artist.empty() ? "?" : s.artist) + " ("
                + s.source + ", " + clock(seconds) + ")";
        };
        std::string how;
        const double shorter = std::min(d.pair.firstSeconds, d.pair.secondSeconds);
        const double longer = std::max(d.pair.firstSeconds, d.pair.secondSeconds);
        if (longer - shorter > 2) {
            const bool firstInSecond = d.pair.firstSeconds < d.pair.secondSeconds;
            how = std::string(", the shorter cut from the longer at ")
                + clock(firstInSecond ? d.offsetSeconds : -d.offsetSeconds);
        }
        std::printf("same recording (%.0f %% of the peaks%s): %s and %s\n", d.pair.share * 100, how.c_str(),
                    song(d.first, d.pair.firstSeconds).c_str(), song(d.second, d.pair.secondSeconds).c_str());
    }
    std::printf("%zu pairs of songs hold the same recording\n", found.size());
}

void printCsv(const std::vector<Described>& found)
{
    std::printf("share,first_id,first_title,first_artist,first_source,first_seconds,second_id,second_title,"
                "second_artist,second_source,second_seconds,first_starts_in_second_at\r\n");
    for (const Described& d : found) {
        std::printf("%.3f,%lld,%s,%s,%s,%.1f,%lld,%s,%s,%s,%.1f,%.2f\r\n", d.pair.share,
                    static_cast<long long>(d.first.id), csvField(d.first.title).c_str(),
                    csvField(d.first.artist).c_str(), csvField(d.first.source).c_str(), d.pair.firstSeconds,
                    static_cast<long long>(d.second.id), csvField(d.second.title).c_str(),
                    csvField(d.second.artist).c_str(), csvField(d.second.source).c_str(), d.pair.secondSeconds,
                    d.offsetSeconds);
    }
}

void printJson(const std::vector<Described>& found)
{
    auto song = [](const SongInfo& s, double seconds) {
        return "{\"id\":" + std::to_string(s.id) + ",\"title\":" + JsonWriter::quote(s.title)
            + ",\"artist\":" + JsonWriter::quote(s.artist) + ",\"source\":" + JsonWriter::quote(s.source)
            + ",\"seconds\":" + JsonWriter::number(seconds) + "}";
    };
    std::printf("[");
    for (size_t i = 0; i < found.size(); ++i) {
        const Described& d = found[i];
        std::printf("%s\n{\"share\":%s,\"first\":%s,\"second\":%s,\"firstStartsInSecondAt\":%s}", i ? "," : "",
                    JsonWriter::number(d.pair.share).c_str(), song(d.first, d.pair.firstSeconds).c_str(),
                    song(d.second, d.pair.secondSeconds).c_str(), JsonWriter::number(d.offsetSeconds).c_str());
    }
    std::printf("%s]\n", found.empty() ? "" : "\n");
}
} // namespace

int duplicatesCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(DUPLICATES_HELP, 0);
    const std::string format = args.get("format", "text");
    if (format != "text" && format != "csv" && format != "json") {
        std::fprintf(stderr, "duplicates: --format must be text, csv or json, not \"%s\"\n", format.c_str());
        return EXIT_FAILURE_CODE;
    }
    int threads = 0;
    if (!args.threads("duplicates", threads))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, true, catalogue))
        return EXIT_FAILURE_CODE;
    SegmentedIndex index;
    int64_t changedMs = 0;
    Result result = catalogue->openSegments(index, changedMs);
    if (result == RESULT_UNSUPPORTED && catalogue->commitPoint().empty()) {
        std::fputs("duplicates: needs a folder catalogue\n", stderr);
        return EXIT_FAILURE_CODE;
    }
    if (result != RESULT_OK) {
        std::fprintf(stderr, "duplicates: cannot read the catalogue's index: %s\n", resultName(result));
        return EXIT_FAILURE_CODE;
    }
    ProgressBar progress(index.songCount());
    size_t shown = 0;
    std::vector<DuplicatePair> pairs = DuplicateFinder(index).find(unsigned(threads), [&](size_t done) {
        for (; shown < done; ++shown)
            progress.advance("");
    });
    std::vector<Described> found;
    for (const DuplicatePair& pair : pairs) {
        Described d;
        d.pair = pair;
        d.offsetSeconds = pair.offsetFrames / FRAMES_PER_SECOND;
        // A song removed since the index was read is passed over.
        if (catalogue->song(index.songIds()[pair.first], d.first) != RESULT_OK
            || catalogue->song(index.songIds()[pair.second], d.second) != RESULT_OK)
            continue;
        found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(), [](const Described& a, const Described& b) {
        return a.pair.share != b.pair.share ? a.pair.share > b.pair.share : a.first.id < b.first.id;
    });
    if (format == "csv")
        printCsv(found);
    else if (format == "json")
        printJson(found);
    else
        printText(found);
    return 0;
}

} // namespace idserver
