#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "match/Identifier.h"
#include "server/ConnectionLimits.h"
#include "server/HostRule.h"
#include "server/HttpRoutes.h"
#include "server/ReplyWriter.h"
#include "server/ServerMetrics.h"
#include "server/ServiceConfig.h"
#include "server/TlsCertificate.h"
#include "server/UploadBudget.h"
#include "store/Catalogue.h"

struct MHD_Daemon;

namespace idserver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;          // 0: any free port, see IdServer::port()
    int threads = 0;            // 0: one per processor
    unsigned idleSeconds = 10;  // a connection silent this long is closed
    double headerSeconds = 5;   // a request's line and headers must arrive within this
    double requestSeconds = 30; // a request (line, headers, body) must arrive whole within this
    size_t maxBodyBytes = 4u << 20;
    unsigned maxConnections = 1000; // past this, a newcomer takes the place of a slow one, or gets a 503
    // One address holds at most this share of them (a proxy in front of the
    // service is one address for all its clients: give it a larger share).
    unsigned maxConnectionsPerAddress = 32;
    // What bodies still arriving may hold all together; 0: an eighth of the
    // machine's memory (UploadBudget::forThisMachine). Servers given the
    // same `uploads` (the plain and the TLS listener) share one budget.
    size_t uploadBudgetBytes = 0;
    std::shared_ptr<UploadBudget> uploads;
    // Names besides localhost, this machine's name and IP addresses that the
    // web page, its API and the metrics answer to (HostRule).
    std::vector<std::string> allowedHosts;
    // What the request deadlines are measured on; none: the system's clock.
    std::shared_ptr<Clock> clock;
    // Borrowed, may be null: the certificate to speak TLS with (none: plain
    // HTTP); it outlives the server.
    const TlsCertificate* tls = nullptr;
    // Borrowed, may be null: further addresses (the web page and its API),
    // and where requests and identifications are counted. Both outlive the server.
    HttpRoutes* routes = nullptr;
    ServerMetrics* metrics = nullptr;
};

// The HTTP front of the service, on libmicrohttpd with a pool of threads:
//   POST /servlet/QuarnelId?id=...&ownerIdentifier=...  body: a WAV image
//     200 with the reply (ReplyWriter), also when nothing matches;
//     400 not audio or too short, 413 too large, 415 unsupported format.
//   GET /art/N.jpg  the cover of song N as JPEG, at most the configured
//     coverSize on a side (?size=S asks for another, 16 to 1024), or 404.
// Then the routes of ServerOptions::routes, under the same limits.
// Any other path is 404 and any other method 405. The catalogue is only
// read, so a bad request can never change it.
//
// Who is admitted and for how long is ConnectionLimits' (deadlines, the
// share of one address, the connection cap), how much the bodies still
// arriving may hold is UploadBudget's, and which Host names the web page,
// API and metrics answer is HostRule's; the phone's endpoint and its covers
// answer any Host, since the phone names the server as its user typed it.
// Every answer says nosniff, and the server's own text errors carry a
// policy that lets them run nothing.
class IdServer {
public:
    static Result start(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
                        const ServiceConfig& config, std::unique_ptr<IdServer>& out);
    ~IdServer();
    IdServer(const IdServer&) = delete;
    IdServer& operator=(const IdServer&) = delete;

    uint16_t port() const { return m_port; }

    // What a finished identification request leads to; public for the handler.
    using Answer = HttpAnswer;
    Answer identify(const std::string& body, const std::string& owner, const std::string& host) const;
    // `size` is the ?size= argument, empty for the configured size.
    Answer art(const std::string& url, const std::string& size = "") const;
    const ServerOptions& options() const { return m_options; }

    // The limits, for libmicrohttpd's callbacks.
    ConnectionLimits& limits() { return *m_limits; }
    UploadBudget& uploads() { return *m_uploads; }
    const HostRule& hosts() const { return m_hosts; }

private:
    IdServer(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
             const ServiceConfig& config)
        : m_options(options)
        , m_identifier(identifier)
        , m_catalogue(catalogue)
        , m_writer(config)
        , m_coverSize(config.coverSize)
        , m_uploads(options.uploads
                        ? options.uploads
                        : std::make_shared<UploadBudget>(options.uploadBudgetBytes ? options.uploadBudgetBytes
                                                                                   : UploadBudget::forThisMachine()))
        , m_hosts(options.allowedHosts)
    {
        if (!m_options.clock)
            m_options.clock = std::make_shared<SystemClock>();
        ConnectionLimits::Settings limits;
        limits.maxConnections = m_options.maxConnections;
        limits.perAddress = m_options.maxConnectionsPerAddress;
        limits.headerSeconds = m_options.headerSeconds;
        limits.requestSeconds = m_options.requestSeconds;
        m_limits = std::make_unique<ConnectionLimits>(limits, m_options.clock, m_options.metrics);
    }

    ServerOptions m_options;
    const Identifier& m_identifier;
    Catalogue& m_catalogue;
    ReplyWriter m_writer;
    int m_coverSize;
    std::shared_ptr<UploadBudget> m_uploads;
    HostRule m_hosts;
    // Destroyed after the daemon has stopped (in ~IdServer), so no callback
    // can reach it any more.
    std::unique_ptr<ConnectionLimits> m_limits;
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;
};

} // namespace idserver
