#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "match/Identifier.h"
#include "server/HttpRoutes.h"
#include "server/ReplyWriter.h"
#include "server/ServerMetrics.h"
#include "server/ServiceConfig.h"
#include "server/TlsCertificate.h"
#include "store/Catalogue.h"

struct MHD_Daemon;

namespace idserver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;          // 0: any free port, see IdServer::port()
    int threads = 0;            // 0: one per processor
    unsigned idleSeconds = 10;  // a connection silent this long is closed
    double requestSeconds = 30; // a request (line, headers, body) must arrive whole within this
    size_t maxBodyBytes = 4u << 20;
    unsigned maxConnections = 1000;         // past this, new connections are closed at once
    unsigned maxConnectionsPerAddress = 32; // one address holds at most this share of them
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
// Slow clients: each request must arrive whole within requestSeconds of the
// connection's start (or of the end of the previous request on it); a
// watchdog thread shuts down the sockets of those that do not, whatever they
// are still sending. One address may hold only maxConnectionsPerAddress
// connections, so a crowd of slow connections from one place cannot lock out
// everyone else; connections past either limit are closed as they come.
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

    // The watchdog's view of connections; public for libmicrohttpd's callbacks.
    struct Tracked {
        int fd = -1;
        Clock::TimePoint deadline;
        bool receiving = true; // a request is still arriving
        bool cut = false;      // already shut down by the watchdog
    };
    Tracked* track(int fd);
    void untrack(Tracked* tracked);
    // A request has arrived whole (receiving = false) or has been answered
    // and the next may start (receiving = true, a fresh deadline).
    void setReceiving(Tracked* tracked, bool receiving);

private:
    IdServer(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
             const ServiceConfig& config)
        : m_options(options)
        , m_identifier(identifier)
        , m_catalogue(catalogue)
        , m_writer(config)
        , m_coverSize(config.coverSize)
    {
        if (!m_options.clock)
            m_options.clock = std::make_shared<SystemClock>();
    }

    void watch();

    ServerOptions m_options;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    std::map<Tracked*, std::unique_ptr<Tracked>> m_tracked; // by the address libmicrohttpd holds
    bool m_stopping = false;
    std::thread m_watchdog;
    const Identifier& m_identifier;
    Catalogue& m_catalogue;
    ReplyWriter m_writer;
    int m_coverSize;
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;
};

} // namespace idserver
