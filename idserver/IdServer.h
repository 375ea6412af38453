#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Catalogue.h"
#include "Identifier.h"
#include "ReplyWriter.h"
#include "ServiceConfig.h"

struct MHD_Daemon;

namespace idserver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;          // 0: any free port, see IdServer::port()
    int threads = 0;            // 0: one per processor
    unsigned idleSeconds = 10;  // a connection silent this long is closed
    double requestSeconds = 30; // a request still arriving after this is dropped
    size_t maxBodyBytes = 4u << 20;
};

// The HTTP front of the service, on libmicrohttpd with a pool of threads:
//   POST /servlet/QuarnelId?id=...&ownerIdentifier=...  body: a WAV image
//     200 with the reply (ReplyWriter), also when nothing matches;
//     400 not audio or too short, 413 too large, 415 unsupported format.
//   GET /art/N.jpg  the cover of song N as JPEG, or 404.
// Any other path is 404 and any other method 405. The catalogue is only
// read, so a bad request can never change it.
class IdServer {
public:
    static Result start(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
                        const ServiceConfig& config, std::unique_ptr<IdServer>& out);
    ~IdServer();
    IdServer(const IdServer&) = delete;
    IdServer& operator=(const IdServer&) = delete;

    uint16_t port() const { return m_port; }

    // What a finished identification request leads to; public for the handler.
    struct Answer {
        unsigned status;
        std::string body;
        std::string contentType;
    };
    Answer identify(const std::string& body, const std::string& owner, const std::string& host) const;
    Answer art(const std::string& url) const;
    const ServerOptions& options() const { return m_options; }

private:
    IdServer(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
             const ServiceConfig& config)
        : m_options(options)
        , m_identifier(identifier)
        , m_catalogue(catalogue)
        , m_writer(config)
    {
    }

    ServerOptions m_options;
    const Identifier& m_identifier;
    Catalogue& m_catalogue;
    ReplyWriter m_writer;
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;
};

} // namespace idserver
