#include "cli/CatalogueOptions.h"

#include <cstdio>
#include <filesystem>

namespace idserver {

// After a change, the songs stored since the last commit become a segment
// of the index and segments are merged as the merge policy says, so the next
// serve or identify (and a running serve) answers from them; also after a
// run that changed nothing, as a run before may have stopped half-way. A
// failure is logged: the songs stay in their rows and are searched from
// memory until a commit takes them.
bool refreshIndexFile(const CommandOptions&, Catalogue& catalogue)
{
    const Result result = catalogue.commitIndex(true);
    return result == RESULT_OK || result == RESULT_UNSUPPORTED;
}

bool isCluster(const std::string& location)
{
    return location.rfind(Catalogue::REDIS_SCHEME, 0) == 0;
}

// The configuration: --config FILE, or else DIR/idserver.conf when the
// catalogue is a folder that has one. False (after one line) when the file
// cannot be used.
bool loadConfig(const CommandOptions& args, ServiceConfig& config)
{
    std::string location = args.get("catalogue", DEFAULT_CATALOGUE);
    std::string path = args.get("config", "");
    if (!args.has("config") && !isCluster(location) && std::filesystem::exists(location + "/idserver.conf"))
        path = location + "/idserver.conf";
    if (path.empty() && !args.has("config"))
        return true;
    return ServiceConfig::load(path, config) == RESULT_OK;
}

bool openCatalogue(const CommandOptions& args, bool readOnly, std::unique_ptr<Catalogue>& catalogue)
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
bool keysOption(const CommandOptions& args, const char* command, Catalogue& catalogue)
{
    if (!args.has("keys"))
        return true;
    const std::string chosen = args.get("keys", "");
    if (chosen != "pairs" && chosen != "triplets") {
        std::fprintf(stderr, "%s: --keys must be pairs or triplets, not \"%s\"\n", command, chosen.c_str());
        return false;
    }
    Catalogue::Keys keys = chosen == "triplets" ? Catalogue::Keys::TRIPLETS : Catalogue::Keys::PAIRS;
    Result result = catalogue.chooseKeys(keys);
    if (result == RESULT_UNSUPPORTED)
        std::fprintf(stderr, "%s: --keys triplets needs a cluster catalogue\n", command);
    else if (result == RESULT_BAD_ARGUMENT)
        std::fprintf(stderr, "%s: the cluster's songs are filed under %s; --keys %s needs an empty cluster\n", command,
                     keys == Catalogue::Keys::TRIPLETS ? "pairs" : "triplets", chosen.c_str());
    else if (result != RESULT_OK)
        std::fprintf(stderr, "%s: the cluster does not answer\n", command);
    return result == RESULT_OK;
}

// The catalogue, read only, and its identifier with the configuration's
// answering rule (the same as serve's); false after a line saying why.
bool openIdentifier(const CommandOptions& args, std::unique_ptr<Catalogue>& catalogue,
                    std::unique_ptr<Identifier>& identifier)
{
    ServiceConfig config;
    if (!loadConfig(args, config) || !openCatalogue(args, true, catalogue)
        || Identifier::load(*catalogue, identifier) != RESULT_OK)
        return false;
    config.applyTo(*identifier);
    return true;
}

} // namespace idserver
