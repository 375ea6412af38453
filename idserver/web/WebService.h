#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "match/DuplicateFinder.h"
#include "match/Identifier.h"
#include "server/HttpRoutes.h"
#include "server/ReplyWriter.h"
#include "server/ServerMetrics.h"
#include "server/ServiceConfig.h"
#include "store/Catalogue.h"

namespace idserver {

// The service's own web page and the small JSON API it uses, served beside
// the phone's endpoint by IdServer:
//   GET  /                 the page (and /app.js, /app.css, /icon.svg)
//   GET  /api/songs        ?q=TEXT&offset=N&limit=N: a page of the catalogue
//   GET  /api/songs/N      one song with its links
//   GET  /api/songs/N/audio the user's own file, with byte ranges; one a
//                          browser cannot decode is sent decoded, as WAV
//   POST /api/identify     body: a WAV image or WAV file; the answer as JSON
//   GET  /api/stats        how many songs and seconds of music
//   GET  /api/duplicates   the songs that hold one recording (202 while they are looked for)
//   GET  /api/openapi.json this API described
//   GET  /health           200 "ready", or 503 when the catalogue does not answer
//   GET  /metrics          the Prometheus text exposition
// Nothing here changes the catalogue. Every answer carries a
// Content-Security-Policy that allows only the service's own files and no
// inline script, so a title that holds markup can never run.
class WebService : public HttpRoutes {
public:
    static constexpr int MAX_PAGE = 200; // songs in one /api/songs answer
    static constexpr int DEFAULT_PAGE = 50;
    static constexpr size_t MAX_QUERY = 200; // characters of q
    // A song decoded for a browser is held whole in memory (about 10 MB a
    // minute, twice that while it is decoded), so a longer one is cut here:
    // modules, which most need it, rarely last half as long.
    static constexpr double MAX_LISTENING_SECONDS = 10 * 60;

    WebService(Catalogue& catalogue, const Identifier& identifier, const ServiceConfig& config, ServerMetrics& metrics)
        : m_catalogue(catalogue)
        , m_identifier(identifier)
        , m_writer(config)
        , m_metrics(metrics)
    {
    }

    ~WebService() override;
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    std::string methodsFor(const std::string& path) const override;
    std::string endpointOf(const std::string& path) const override;
    HttpAnswer answer(const HttpRequest& request) override;

private:
    HttpAnswer songs(const HttpRequest& request);
    HttpAnswer song(const std::string& idText);
    HttpAnswer audio(const std::string& idText, const HttpRequest& request);
    // The song decoded to WAV, the last one kept: a player asks for one song
    // in several ranges, each of which would otherwise decode it again.
    Result listeningCopy(const SongInfo& song, std::shared_ptr<const std::string>& out);
    HttpAnswer identify(const HttpRequest& request);
    HttpAnswer stats();
    HttpAnswer health();
    HttpAnswer metrics();
    HttpAnswer duplicates();
    // A song as the API gives it; with its links for one song or an answer.
    std::string songJson(const SongInfo& song, bool withLinks) const;

    Catalogue& m_catalogue;
    const Identifier& m_identifier;
    ReplyWriter m_writer;
    ServerMetrics& m_metrics;
    // The duplicates of the state served, looked for once per state on a
    // thread of their own (minutes at a thousand hours), the answer kept.
    struct DuplicateSearch {
        int64_t forState = -1; // the state's commit time the pairs are of
        bool running = false;
        std::shared_ptr<const SegmentedIndex> index;
        std::vector<DuplicatePair> pairs;
    };
    std::mutex m_duplicatesMutex; // guards m_duplicates
    DuplicateSearch m_duplicates;
    std::thread m_duplicatesWorker;
    std::mutex m_listeningMutex; // guards the three below, shared by the server's threads
    std::shared_ptr<const std::string> m_listening;
    std::string m_listeningSource;
    std::string m_listeningSignature;
};

} // namespace idserver
