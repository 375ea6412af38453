#include "store/CatalogueIndex.h"

#include <cstdio>

#include "base/Log.h"

namespace idserver {

Result CatalogueIndex::songFrom(Catalogue& catalogue, int64_t id, SongInfo& info)
{
    // A cluster's postings are read as they are, so a song fingerprinted by
    // an earlier version is recognised here and never answered, as a folder
    // leaves it out of its index.
    Result result = catalogue.song(id, info);
    if (result == RESULT_OK && !isCurrentFingerprint(info.signature)) {
        logLine("CatalogueIndex::song",
                "left out, fingerprinted by an earlier version (index it again): " + info.source);
        return RESULT_NOT_FOUND;
    }
    return result;
}

std::string CatalogueIndex::hoursText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f hours", seconds / 3600);
    return text;
}

} // namespace idserver
