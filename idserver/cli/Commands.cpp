#include "cli/Commands.h"

#include <cstdio>
#include <map>

namespace idserver {

namespace {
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
                        "  compact   drop what removed and replaced songs left in a cluster\n"
                        "  duplicates list the songs that hold the same recording\n\n"
                        "Every command takes --catalogue WHERE, --config FILE and --help. WHERE is a\n"
                        "folder (default ./melodex-catalogue) or redis://HOST:PORT[,HOST:PORT...], seed\n"
                        "nodes of a Redis Cluster. FILE (default: WHERE/idserver.conf for a folder, when\n"
                        "present) holds settings; a cluster's password is read from MELODEX_REDIS_PASSWORD\n"
                        "or else from the line \"redisPassword = ...\" of FILE, which only its owner may\n"
                        "read.\n";
} // namespace

int runCommand(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        return CommandOptions::usage(MAIN_HELP, args.empty() ? EXIT_FAILURE_CODE : 0);
    }
    static const std::map<std::string, std::pair<int (*)(const CommandOptions&), std::vector<std::string>>> commands = {
        { "index", { indexCommand, { "catalogue", "config", "threads", "from", "keys" } } },
        { "demo", { demoCommand, { "catalogue", "config", "threads", "songs", "seconds", "clips", "wav", "keys" } } },
        { "serve",
          { serveCommand,
            { "catalogue", "config", "listen", "https", "threads", "timeout", "per-address", "upload-memory",
              "allowed-hosts" } } },
        { "identify", { identifyCommand, { "catalogue", "config" } } },
        { "tracklist", { tracklistCommand, { "catalogue", "config", "format", "rate", "channels", "encoding" } } },
        { "list", { listCommand, { "catalogue", "config" } } },
        { "remove", { removeCommand, { "catalogue", "config" } } },
        { "compact", { compactCommand, { "catalogue", "config" } } },
        { "duplicates", { duplicatesCommand, { "catalogue", "config", "format", "threads" } } },
    };
    auto found = commands.find(args[0]);
    if (found == commands.end()) {
        std::fprintf(stderr, "unknown command: %s\n\n", args[0].c_str());
        return CommandOptions::usage(MAIN_HELP, EXIT_FAILURE_CODE);
    }
    CommandOptions parsed;
    if (!CommandOptions::parse(args, found->second.second, parsed))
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
