#pragma once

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
//   POST /api/identify     body: a WAV image or WAV file; the answer as JSON
//   GET  /api/stats        how many songs and seconds of music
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

    WebService(Catalogue& catalogue, const Identifier& identifier, const ServiceConfig& config, ServerMetrics& metrics)
        : m_catalogue(catalogue)
        , m_identifier(identifier)
        , m_writer(config)
        , m_metrics(metrics)
    {
    }

    std::string methodsFor(const std::string& path) const override;
    std::string endpointOf(const std::string& path) const override;
    HttpAnswer answer(const HttpRequest& request) override;

private:
    HttpAnswer songs(const HttpRequest& request);
    HttpAnswer song(const std::string& idText);
    HttpAnswer identify(const HttpRequest& request);
    HttpAnswer stats();
    HttpAnswer health();
    HttpAnswer metrics();
    // A song as the API gives it; with its links for one song or an answer.
    std::string songJson(const SongInfo& song, bool withLinks) const;

    Catalogue& m_catalogue;
    const Identifier& m_identifier;
    ReplyWriter m_writer;
    ServerMetrics& m_metrics;
};

} // namespace idserver
