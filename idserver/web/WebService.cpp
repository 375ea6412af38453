#include "web/WebService.h"

#include <cstdlib>
#include <ctime>

#include "base/Processors.h"
#include "server/Recogniser.h"
#include "web/JsonWriter.h"
#include "web/WebAssets.h"

namespace idserver {

namespace {
constexpr const char* SONGS_PATH = "/api/songs";
constexpr const char* SONG_PREFIX = "/api/songs/";

// Only the service's own files; no inline script or style, no plug-ins, no
// framing. Covers are the service's own /art/ pictures.
constexpr const char* CONTENT_SECURITY_POLICY
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
      "media-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

HttpAnswer withHeaders(HttpAnswer answer, const char* cache)
{
    answer.headers.push_back({ "Content-Security-Policy", CONTENT_SECURITY_POLICY });
    answer.headers.push_back({ "X-Content-Type-Options", "nosniff" });
    answer.headers.push_back({ "Referrer-Policy", "no-referrer" });
    answer.headers.push_back({ "Cache-Control", cache });
    return answer;
}

HttpAnswer json(unsigned status, const std::string& body)
{
    return withHeaders({ status, body + "\n", "application/json; charset=utf-8" }, "no-store");
}

HttpAnswer jsonError(unsigned status, const std::string& text)
{
    return json(status, "{\"error\":" + JsonWriter::quote(text) + "}");
}

// A whole number argument from `low` to `high`; `fallback` when absent,
// false when present and not such a number.
bool numberArgument(const HttpRequest& request, const char* name, long low, long high, long fallback, long& out)
{
    auto found = request.query.find(name);
    if (found == request.query.end() || found->second.empty()) {
        out = fallback;
        return true;
    }
    const std::string& text = found->second;
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atol(text.c_str());
    return out >= low && out <= high;
}

bool isSongPath(const std::string& path)
{
    if (path.compare(0, std::char_traits<char>::length(SONG_PREFIX), SONG_PREFIX) != 0)
        return false;
    std::string id = path.substr(std::char_traits<char>::length(SONG_PREFIX));
    return !id.empty() && id.size() <= 15 && id.find_first_not_of("0123456789") == std::string::npos;
}
} // namespace

std::string WebService::methodsFor(const std::string& path) const
{
    if (path == "/api/identify")
        return "POST";
    if (path == SONGS_PATH || isSongPath(path) || path == "/api/stats" || path == "/api/duplicates" || path == "/health"
        || path == "/metrics" || WebAssets::find(path)) {
        return "GET, HEAD";
    }
    return "";
}

std::string WebService::endpointOf(const std::string& path) const
{
    if (isSongPath(path))
        return "/api/songs/{id}";
    if (path == "/" || path.compare(0, 5, "/api/") == 0 || path == "/health" || path == "/metrics")
        return path;
    return "/static";
}

HttpAnswer WebService::answer(const HttpRequest& request)
{
    const std::string& path = request.path;
    if (path == SONGS_PATH)
        return songs(request);
    if (isSongPath(path))
        return song(path.substr(std::char_traits<char>::length(SONG_PREFIX)));
    if (path == "/api/identify")
        return identify(request);
    if (path == "/api/stats")
        return stats();
    if (path == "/api/duplicates")
        return duplicates();
    if (path == "/health")
        return health();
    if (path == "/metrics")
        return metrics();
    const WebAsset* asset = WebAssets::find(path);
    if (!asset)
        return jsonError(404, "no such address");
    // The files change only with the program; a short cache keeps a reload
    // quick without holding an old page for long after an upgrade.
    return withHeaders(
        { 200, std::string(reinterpret_cast<const char*>(asset->data), asset->size), asset->contentType },
        "max-age=300");
}

std::string WebService::songJson(const SongInfo& song, bool withLinks) const
{
    std::string out = "{\"id\":" + std::to_string(song.id) + ",\"title\":" + JsonWriter::quote(song.title)
        + ",\"artist\":" + JsonWriter::quote(song.artist) + ",\"album\":" + JsonWriter::quote(song.album)
        + ",\"seconds\":" + JsonWriter::number(song.seconds)
        + ",\"cover\":" + (song.hasCover ? JsonWriter::quote("/art/" + std::to_string(song.id) + ".jpg") : "null");
    if (withLinks) {
        const ServiceConfig& config = m_writer.config();
        out += ",\"links\":{\"ringer\":" + JsonWriter::quoteOrNull(m_writer.link(song.ringer, config.ringer, song))
            + ",\"fullSong\":" + JsonWriter::quoteOrNull(m_writer.link(song.fullSong, config.fullSong, song))
            + ",\"wallpaper\":" + JsonWriter::quoteOrNull(m_writer.link(song.wallpaper, config.wallpaper, song))
            + ",\"recommend\":" + JsonWriter::quoteOrNull(m_writer.link(song.recommend, config.recommend, song)) + "}";
    }
    return out + "}";
}

HttpAnswer WebService::songs(const HttpRequest& request)
{
    long offset = 0, limit = 0;
    if (!numberArgument(request, "offset", 0, 1000000000, 0, offset)
        || !numberArgument(request, "limit", 1, MAX_PAGE, DEFAULT_PAGE, limit)) {
        return jsonError(400, "offset is a number from 0, limit from 1 to " + std::to_string(MAX_PAGE));
    }
    SongQuery query;
    auto text = request.query.find("q");
    if (text != request.query.end())
        query.text = text->second.substr(0, 200);
    query.offset = offset;
    query.limit = limit;
    SongPage page;
    Result result = m_catalogue.search(query, page);
    if (result == RESULT_UNSUPPORTED)
        return jsonError(501, "this catalogue (a cluster) cannot be browsed here");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    std::string out = "{\"total\":" + std::to_string(page.total) + ",\"offset\":" + std::to_string(offset)
        + ",\"limit\":" + std::to_string(limit) + ",\"songs\":[";
    for (size_t i = 0; i < page.songs.size(); ++i) {
        if (i)
            out += ',';
        out += songJson(page.songs[i], false);
    }
    return json(200, out + "]}");
}

HttpAnswer WebService::song(const std::string& idText)
{
    SongInfo found;
    Result result = m_catalogue.song(std::atoll(idText.c_str()), found);
    if (result == RESULT_NOT_FOUND)
        return jsonError(404, "no such song");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    return json(200, songJson(found, true));
}

HttpAnswer WebService::identify(const HttpRequest& request)
{
    Recognition recognition = Recogniser::run(m_identifier, &m_metrics, request.body, "WebService::identify", "web");
    if (recognition.status != 200)
        return jsonError(recognition.status, recognition.refusal);
    const Identification& found = recognition.found;
    if (!found.matched)
        return json(200, "{\"matched\":false}");
    return json(200,
                "{\"matched\":true,\"score\":" + std::to_string(found.score) + ",\"offsetSeconds\":"
                    + JsonWriter::number(found.offsetSeconds) + ",\"song\":" + songJson(found.song, true) + "}");
}

HttpAnswer WebService::stats()
{
    CatalogueStats stats;
    Result result = m_catalogue.stats(stats);
    if (result == RESULT_UNSUPPORTED)
        return jsonError(501, "this catalogue (a cluster) cannot be counted here");
    if (result != RESULT_OK)
        return jsonError(503, "the catalogue does not answer");
    // When the catalogue searched was last committed (index, remove): null
    // when it was built in memory or is kept elsewhere.
    const int64_t changedMs = m_identifier.changedMs();
    std::string changed = "null", changedSeconds = "null";
    if (changedMs > 0) {
        const std::time_t at = std::time_t(changedMs / 1000);
        std::tm utc {};
        gmtime_r(&at, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        changed = JsonWriter::quote(text);
        changedSeconds = JsonWriter::number(double(changedMs) / 1000);
    }
    return json(200,
                "{\"songs\":" + std::to_string(stats.songs) + ",\"seconds\":" + JsonWriter::number(stats.seconds)
                    + ",\"hours\":" + JsonWriter::number(stats.seconds / 3600) + ",\"changedAt\":" + changed
                    + ",\"changedAtSeconds\":" + changedSeconds + "}");
}

WebService::~WebService()
{
    if (m_duplicatesWorker.joinable())
        m_duplicatesWorker.join();
}

HttpAnswer WebService::duplicates()
{
    if (!m_identifier.searchesIndex())
        return jsonError(501, "this catalogue (a cluster) is not searched here");
    std::shared_ptr<const SegmentedIndex> index = m_identifier.indexSnapshot();
    const int64_t state = m_identifier.changedMs();
    std::unique_lock<std::mutex> lock(m_duplicatesMutex);
    if (m_duplicates.forState == state && !m_duplicates.running) {
        std::string out = "{\"state\":\"done\",\"pairs\":[";
        bool first = true;
        for (const DuplicatePair& pair : m_duplicates.pairs) {
            SongInfo a, b;
            const std::vector<int64_t>& ids = m_duplicates.index->songIds();
            if (m_catalogue.song(ids[pair.first], a) != RESULT_OK || m_catalogue.song(ids[pair.second], b) != RESULT_OK)
                continue;
            out += std::string(first ? "" : ",") + "{\"share\":" + JsonWriter::number(pair.share)
                + ",\"first\":" + songJson(a, false) + ",\"second\":" + songJson(b, false)
                + ",\"firstStartsInSecondAt\":" + JsonWriter::number(pair.offsetFrames / FRAMES_PER_SECOND) + "}";
            first = false;
        }
        return json(200, out + "]}");
    }
    if (!m_duplicates.running) {
        if (m_duplicatesWorker.joinable())
            m_duplicatesWorker.join();
        m_duplicates.running = true;
        m_duplicates.forState = state;
        m_duplicates.index = index;
        m_duplicatesWorker = std::thread([this, index] {
            // Half the processors: the rest go on answering queries.
            std::vector<DuplicatePair> pairs = DuplicateFinder(*index).find(std::max(1u, allowedProcessors() / 2));
            std::lock_guard<std::mutex> done(m_duplicatesMutex);
            m_duplicates.pairs = std::move(pairs);
            m_duplicates.running = false;
        });
    }
    return json(202, "{\"state\":\"looking\"}");
}

HttpAnswer WebService::health()
{
    // Serving starts only once the catalogue is loaded; what can still fail
    // is the catalogue's store. A cluster's is checked by every query
    // instead (its 503 with Retry-After).
    CatalogueStats stats;
    Result result = m_catalogue.stats(stats);
    if (result != RESULT_OK && result != RESULT_UNSUPPORTED)
        return withHeaders({ 503, "not ready: the catalogue does not answer\n", "text/plain" }, "no-store");
    return withHeaders({ 200, "ready\n", "text/plain" }, "no-store");
}

HttpAnswer WebService::metrics()
{
    std::string out = m_metrics.exposition();
    CatalogueStats stats;
    if (m_catalogue.stats(stats) == RESULT_OK) {
        out += "# HELP melodex_catalogue_songs Songs in the catalogue.\n"
               "# TYPE melodex_catalogue_songs gauge\n"
               "melodex_catalogue_songs "
            + std::to_string(stats.songs)
            + "\n"
              "# HELP melodex_catalogue_seconds Seconds of music in the catalogue.\n"
              "# TYPE melodex_catalogue_seconds gauge\n"
              "melodex_catalogue_seconds "
            + JsonWriter::number(stats.seconds) + "\n";
    }
    if (const int64_t changedMs = m_identifier.changedMs(); changedMs > 0) {
        out += "# HELP melodex_catalogue_changed_seconds When the catalogue served was last committed, seconds since "
               "1970.\n"
               "# TYPE melodex_catalogue_changed_seconds gauge\n"
               "melodex_catalogue_changed_seconds "
            + JsonWriter::number(double(changedMs) / 1000) + "\n";
    }
    return withHeaders({ 200, out, "text/plain; version=0.0.4; charset=utf-8" }, "no-store");
}

} // namespace idserver
