/*
 * Serves identification and cover pictures over HTTP. The library calls onRequest several times
 * for one request; a PendingRequest kept in its state pointer gathers the upload, and onCompleted
 * frees it. Once the body is in, identify decodes the recording, has it matched and writes the
 * reply, while art looks up a cover. Both return a plain Answer, which send turns into a library
 * response. The pool's threads share one IdServer, whose answering methods are const.
 */
#include "IdServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Log.h"
#include "WavImageReader.h"

namespace idserver {

namespace {
constexpr const char* IDENTIFY_PATH = "/servlet/QuarnelId";
constexpr const char* ART_PREFIX = "/art/";
using Clock = std::chrono::steady_clock;

// What libmicrohttpd keeps for us between the calls that make up one request.
struct PendingRequest {
    Clock::time_point started = Clock::now();
    std::string body;
    bool tooLarge = false;
};

std::string header(MHD_Connection* connection, MHD_ValueKind kind, const char* name)
{
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value ? value : "";
}

// The library copies the body, because callers pass temporaries that are gone before the bytes
// have been sent.
MHD_Result send(MHD_Connection* connection, const IdServer::Answer& answer, bool allowPost = false)
{
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    if (allowPost)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "POST");
    MHD_Result result = MHD_queue_response(connection, answer.status, response);
    // Queueing took its own reference, so this gives up only ours and the response lives until it
    // is sent.
    MHD_destroy_response(response);
    return result;
}

IdServer::Answer error(unsigned status, const std::string& text)
{
    return { status, text + "\n", "text/plain" };
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// After the header call, each call with data hands over a piece of the body, and a last call
// without data asks for the answer. MHD_NO makes the library close the connection without a reply.
MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadSize, void** state)
{
    IdServer& server = *static_cast<IdServer*>(context);
    bool identifyPath = std::strcmp(url, IDENTIFY_PATH) == 0;
    if (!*state) {
        // First call: only the headers are in. Refuse what we will not read.
        auto* pending = new PendingRequest;
        *state = pending;
        // The state is already set here, so onCompleted also frees it after these early refusals.
        if (identifyPath && std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
            return send(connection, error(MHD_HTTP_METHOD_NOT_ALLOWED, "use POST"), true);
        }
        if (!identifyPath && std::strncmp(url, ART_PREFIX, std::strlen(ART_PREFIX)) != 0) {
            return send(connection, error(MHD_HTTP_NOT_FOUND, "no such address"));
        }
        if (!identifyPath && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0
            && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
            return send(connection, error(MHD_HTTP_METHOD_NOT_ALLOWED, "use GET"));
        }
        std::string length = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A request that states no length, such as a chunked one, passes here and is held to the
        // limit by the running total below. A number too big for strtoull saturates and is refused
        // as well.
        if (identifyPath && !length.empty()
            && std::strtoull(length.c_str(), nullptr, 10) > server.options().maxBodyBytes) {
            return send(connection, error(MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
        }
        return MHD_YES;
    }
    auto* pending = static_cast<PendingRequest*>(*state);
    if (!identifyPath)
        return send(connection, server.art(url));
    if (*uploadSize > 0) {
        // The daemon's idle timeout does not end a connection that keeps sending a few bytes at a
        // time, so the total time is checked with each piece.
        if (millisecondsSince(pending->started) > server.options().requestSeconds * 1000) {
            logLine("IdServer::onRequest", "dropped a request that arrived too slowly");
            return MHD_NO;
        }
        // The rest of the upload is then taken and dropped, and the 413 goes out at the last call.
        // The flag must stay set, since after the clear later pieces would seem to fit again.
        if (pending->body.size() + *uploadSize > server.options().maxBodyBytes) {
            pending->tooLarge = true;
            pending->body.clear();
        }
        if (!pending->tooLarge)
            pending->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        // The zero tells the library that the whole piece was used; it would otherwise offer the
        // remainder again.
        return MHD_YES;
    }
    if (pending->tooLarge)
        return send(connection, error(MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
    std::string owner = header(connection, MHD_GET_ARGUMENT_KIND, "ownerIdentifier");
    std::string host = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    return send(connection, server.identify(pending->body, owner, host));
}

void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<PendingRequest*>(*state);
    *state = nullptr;
}

// Printable form of an owner identifier for the log (it is not a secret,
// but it comes from the network and must not break the log line).
std::string printable(const std::string& text)
{
    std::string out;
    // Spaces are replaced too, as they separate the fields of the log line: "Jo Ann" becomes
    // "Jo?Ann".
    for (unsigned char c : text.substr(0, 64))
        out += (c > 0x20 && c < 0x7F) ? char(c) : '?';
    return out.empty() ? "-" : out;
}
} // namespace

Result IdServer::start(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
                       const ServiceConfig& config, std::unique_ptr<IdServer>& out)
{
    // The daemon keeps this object's address as its handler context; moving the unique_ptr to the
    // caller later does not change that address.
    std::unique_ptr<IdServer> server(new IdServer(options, identifier, catalogue, config));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        logLine("IdServer::start", "not an IPv4 address: " + options.address);
        return RESULT_BAD_ARGUMENT;
    }
    // hardware_concurrency may return 0 when it cannot tell, hence the minimum of one thread.
    unsigned threads
        = options.threads > 0 ? unsigned(options.threads) : std::max(1u, std::thread::hardware_concurrency());
    server->m_daemon
        = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, options.port, nullptr, nullptr,
                           &onRequest, server.get(), MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE,
                           threads, MHD_OPTION_CONNECTION_TIMEOUT, options.idleSeconds, MHD_OPTION_CONNECTION_LIMIT,
                           256u, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr, MHD_OPTION_END);
    if (!server->m_daemon) {
        logLine("IdServer::start", "cannot listen on " + options.address + ":" + std::to_string(options.port));
        return RESULT_IO_ERROR;
    }
    // With port 0 the system picks the port, so the real one is asked for after binding.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    server->m_port = info ? info->port : options.port;
    logLine("IdServer::start",
            "listening on " + options.address + ":" + std::to_string(server->m_port) + " with "
                + std::to_string(threads) + " threads");
    out = std::move(server);
    return RESULT_OK;
}

IdServer::~IdServer()
{
    // Null if start failed before the daemon ran. Stopping waits for the daemon's threads, so no
    // handler is left using the members when they are destroyed.
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

IdServer::Answer IdServer::identify(const std::string& body, const std::string& owner, const std::string& host) const
{
    Clock::time_point start = Clock::now();
    std::vector<float> samples;
    Result read = WavImageReader::read(reinterpret_cast<const uint8_t*>(body.data()), body.size(), samples);
    char latency[32];
    if (read != RESULT_OK) {
        std::snprintf(latency, sizeof latency, "%.1f", millisecondsSince(start));
        logLine("IdServer::identify",
                "owner=" + printable(owner) + " rejected=" + resultName(read) + " latency_ms=" + latency);
        // Read failures other than these two count as a bad request.
        unsigned status = read == RESULT_TOO_LONG ? MHD_HTTP_CONTENT_TOO_LARGE
            : read == RESULT_UNSUPPORTED          ? MHD_HTTP_UNSUPPORTED_MEDIA_TYPE
                                                  : MHD_HTTP_BAD_REQUEST;
        return error(status, std::string("recording refused: ") + resultName(read));
    }
    Identification found = m_identifier.identify(samples);
    // The base address follows the Host header the client sent; without one it is the listening
    // address with the bound port.
    std::string base = "http://" + (host.empty() ? m_options.address + ":" + std::to_string(m_port) : host);
    std::string reply = m_writer.write(found, base);
    std::snprintf(latency, sizeof latency, "%.1f", millisecondsSince(start));
    std::string match = found.matched
        ? "id=" + std::to_string(found.song.id) + " \"" + found.song.title + "\" by \"" + found.song.artist + "\""
        : "none";
    logLine("IdServer::identify",
            "owner=" + printable(owner) + " match=" + match + " score=" + std::to_string(found.score)
                + " latency_ms=" + latency);
    return { MHD_HTTP_OK, reply, "application/octet-stream" };
}

IdServer::Answer IdServer::art(const std::string& url) const
{
    // Cutting by length relies on onRequest having checked the prefix; a shorter url would make
    // substr throw.
    std::string name = url.substr(std::strlen(ART_PREFIX));
    size_t digits = name.find_first_not_of("0123456789");
    // For "12.jpg" digits is 2 and the rest is ".jpg". Zero means no leading number and npos means
    // nothing follows it. The limit of 15 digits keeps stoll below within 64 bits, so it cannot
    // throw.
    if (digits == 0 || digits == std::string::npos || name.substr(digits) != ".jpg" || digits > 15) {
        return error(MHD_HTTP_NOT_FOUND, "no such picture");
    }
    std::vector<uint8_t> jpeg;
    if (m_catalogue.cover(std::stoll(name.substr(0, digits)), jpeg) != RESULT_OK) {
        return error(MHD_HTTP_NOT_FOUND, "no such picture");
    }
    return { MHD_HTTP_OK, std::string(jpeg.begin(), jpeg.end()), "image/jpeg" };
}

} // namespace idserver
