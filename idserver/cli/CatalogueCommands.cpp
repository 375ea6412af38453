/*
 * Carries out the list, remove and compact commands on a catalogue. Each one answers a request for
 * help first, then opens the catalogue through openCatalogue with the access it needs, does its
 * work and returns the exit status. Results go to standard output, and a failure to open or to
 * finish gives EXIT_FAILURE_CODE.
 */
#include <cstdio>

#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"

namespace idserver {

namespace {
const char* LIST_HELP = "usage: melodex-idserver list [--catalogue WHERE] [--config FILE]\n"
                        "Prints id, length, title, artist, album and source of every song.\n";

const char* REMOVE_HELP = "usage: melodex-idserver remove [--catalogue WHERE] [--config FILE] ID...\n"
                          "Removes the songs with these ids (see list).\n";

const char* COMPACT_HELP = "usage: melodex-idserver compact [--catalogue WHERE] [--config FILE]\n"
                           "On a cluster, removes the postings that replaced and removed songs, and songs\n"
                           "whose indexer died, left behind, and gives back the room that growing values\n"
                           "keep. Safe while serve and index run; a run that is stopped is completed by the\n"
                           "next. A folder catalogue needs none. Exit status 0 done, 2 the cluster failed.\n";
} // namespace

int listCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(LIST_HELP, 0);
    std::unique_ptr<Catalogue> catalogue;
    std::vector<SongInfo> songs;
    if (!openCatalogue(args, true, catalogue) || catalogue->list(songs) != RESULT_OK)
        return EXIT_FAILURE_CODE;
    for (const SongInfo& s : songs) {
        // Seconds are cut to a whole number and split into minutes and a two-digit rest, so 185.7
        // prints as 3:05.
        std::printf("%lld\t%d:%02d\t%s\t%s\t%s\t%s\n", static_cast<long long>(s.id), int(s.seconds) / 60,
                    int(s.seconds) % 60, s.title.c_str(), s.artist.c_str(), s.album.c_str(), s.source.c_str());
    }
    std::printf("%zu songs\n", songs.size());
    return 0;
}

int removeCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(REMOVE_HELP, 0);
    if (args.positional().empty())
        return CommandOptions::usage(REMOVE_HELP, EXIT_FAILURE_CODE);
    std::unique_ptr<Catalogue> catalogue;
    if (!openCatalogue(args, false, catalogue))
        return EXIT_FAILURE_CODE;
    int failures = 0;
    // An id that fails is reported and counted, and the loop goes on with the others.
    for (const std::string& id : args.positional()) {
        char* end = nullptr;
        long long value = std::strtoll(id.c_str(), &end, 10);
        // The whole argument must be a number: for "12x" the parse stops at the x and the id is
        // refused. An empty argument also stops at its terminating zero, so it needs its own test.
        Result result = (end && *end == '\0' && !id.empty()) ? catalogue->remove(value) : RESULT_BAD_ARGUMENT;
        if (result == RESULT_OK) {
            std::printf("removed %s\n", id.c_str());
        } else {
            std::fprintf(stderr, "remove: %s: %s\n", id.c_str(), resultName(result));
            ++failures;
        }
    }
    // Fewer failures than ids means that at least one song was removed, so the index must follow
    // the change. With three ids and one failure it is refreshed, and the status is still a
    // failure; with three failures it is left alone.
    if (failures < int(args.positional().size()) && !refreshIndexFile(args, *catalogue))
        return EXIT_FAILURE_CODE;
    return failures ? EXIT_FAILURE_CODE : 0;
}

int compactCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(COMPACT_HELP, 0);
    std::unique_ptr<Catalogue> catalogue;
    // Only a cluster is opened for writing. A folder is opened read only, which also makes
    // openCatalogue refuse a folder without a catalogue.
    if (!openCatalogue(args, !isCluster(args.get("catalogue", DEFAULT_CATALOGUE)), catalogue))
        return EXIT_FAILURE_CODE;
    CompactReport report;
    Result result = catalogue->compact(report);
    if (result == RESULT_OK && report.keepsNothing) {
        std::printf("compact: nothing to do; a folder catalogue keeps nothing of removed songs\n");
        return 0;
    }
    // The figures are printed before the result is looked at, so they also appear after a failed
    // run; only the exit status tells the two apart.
    std::printf("compact: %lld postings keys, %lld postings dropped (%lld keys emptied), %lld songs never "
                "completed dropped; postings %.1f MB before, %.1f MB after\n",
                static_cast<long long>(report.keys), static_cast<long long>(report.postingsDropped),
                static_cast<long long>(report.keysDeleted), static_cast<long long>(report.songsDropped),
                double(report.bytesBefore) / 1e6, double(report.bytesAfter) / 1e6);
    return result == RESULT_OK ? 0 : EXIT_FAILURE_CODE;
}

} // namespace idserver
