#include "server/IdServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "base/Processors.h"
#include "cover/CoverImage.h"
#include "server/Recogniser.h"

namespace idserver {

namespace {
constexpr const char* IDENTIFY_PATH = "/servlet/QuarnelId";
constexpr const char* ART_PREFIX = "/art/";

// Every so many finished requests the allocator hands the pages of its free
// memory back to the system. Each request allocates and frees a few
// megabytes of buffers on whichever thread serves it, and what the
// allocator keeps free for them grows with the order requests of different
// sizes came in, long after their number stopped growing. A hand-back costs
// the next requests the faults of touching those pages again: once every
// few hundred requests, not once a request.
constexpr unsigned TRIM_EVERY = 256;
std::atomic<unsigned> finishedRequests { 0 };

// What libmicrohttpd keeps for us between the calls that make up one request.
// The largest body that is read (and thrown away) to answer 413 cleanly.
constexpr unsigned long long DISCARDED_BODY_LIMIT = 16ull << 20;

struct PendingRequest {
    std::string body;
    bool tooLarge = false;
    size_t received = 0;   // bytes of the body so far, kept or not
    size_t budgeted = 0;   // taken from the server's UploadBudget, given back at the end
    bool announced = true; // its length was given (Content-Length), not only its chunks
};

ConnectionLimits::Connection* connectionOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionLimits::Connection*>(info->socket_context) : nullptr;
}

// The client's address as text, for the share of one address.
std::string clientAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "?";
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
    else if (info && info->client_addr && info->client_addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text, sizeof text);
    return text;
}

// Every Content-Length header of a request: two that disagree make the body's
// end ambiguous, and such a request is refused.
bool contentLengthsAgree(MHD_Connection* connection)
{
    std::vector<std::string> values;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            if (key && value && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
                static_cast<std::vector<std::string>*>(target)->push_back(value);
            return MHD_YES;
        },
        &values);
    for (const std::string& v : values) {
        if (v != values.front())
            return false;
    }
    return true;
}

// The Host header as it may appear in a link: a host name or IPv4 address
// (letters, digits, dots, hyphens) or a bracketed IPv6 address, and an
// optional port. Anything else gives an empty text.
std::string linkHost(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return "";
    size_t end = 0;
    if (host[0] == '[') {
        end = host.find(']');
        if (end == std::string::npos || end == 1 || host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != end) {
            return "";
        }
        ++end;
    } else {
        end = host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
        if (end == 0)
            return "";
        if (end == std::string::npos)
            return host;
    }
    if (end == host.size())
        return host;
    std::string port = host.substr(end + 1);
    if (host[end] != ':' || port.empty() || port.size() > 5
        || port.find_first_not_of("0123456789") != std::string::npos)
        return "";
    return host;
}

std::string header(MHD_Connection* connection, MHD_ValueKind kind, const char* name)
{
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value ? value : "";
}

bool hasHeader(const IdServer::Answer& answer, const char* name)
{
    for (const auto& [key, value] : answer.headers) {
        if (strcasecmp(key.c_str(), name) == 0)
            return true;
    }
    return false;
}

// Sends an answer and counts it under `endpoint`. No answer may be taken
// for another type than it says (a cover for a page, an error for a
// script), and a text or page of the server's own runs nothing.
MHD_Result send(const IdServer& server, MHD_Connection* connection, const std::string& endpoint,
                IdServer::Answer answer, const char* allow = nullptr)
{
    if (!hasHeader(answer, "X-Content-Type-Options"))
        answer.headers.push_back({ "X-Content-Type-Options", "nosniff" });
    bool text = answer.contentType.rfind("text/", 0) == 0;
    if (text && !hasHeader(answer, "Content-Security-Policy"))
        answer.headers.push_back({ "Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'" });
    MHD_Response* response = nullptr;
    if (!answer.filePath.empty()) {
        // libmicrohttpd owns the descriptor from here and closes it.
        int fd = ::open(answer.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            logLine("IdServer::send", "cannot open " + answer.filePath);
            return send(server, connection, endpoint,
                        { MHD_HTTP_NOT_FOUND, "{\"error\":\"the song's file cannot be read\"}\n",
                          "application/json; charset=utf-8" });
        }
        response = MHD_create_response_from_fd_at_offset64(answer.fileLength, fd, answer.fileOffset);
        if (!response)
            ::close(fd);
    } else {
        response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (server.options().metrics)
        server.options().metrics->countRequest(endpoint, answer.status);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    if (!answer.retryAfter.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, answer.retryAfter.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return result;
}

std::map<std::string, std::string> arguments(MHD_Connection* connection)
{
    std::map<std::string, std::string> values;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            if (key)
                static_cast<std::map<std::string, std::string>*>(target)->emplace(key, value ? value : "");
            return MHD_YES;
        },
        &values);
    return values;
}

IdServer::Answer error(unsigned status, const std::string& text)
{
    return { status, text + "\n", "text/plain; charset=utf-8" };
}

// The API's clients read its errors as JSON, whichever room refused them;
// the phone and the covers keep their plain text. `text` is our own.
IdServer::Answer errorFor(const char* url, unsigned status, const std::string& text)
{
    if (std::strncmp(url, "/api/", 5) != 0)
        return error(status, text);
    return { status, "{\"error\":\"" + text + "\"}\n", "application/json; charset=utf-8" };
}

// A 503 for what the limits refuse: the client is told when to try again,
// and the connection is closed after the answer, so that it frees its place.
IdServer::Answer busy(const char* url, const std::string& text, const char* retryAfter)
{
    IdServer::Answer answer = errorFor(url, MHD_HTTP_SERVICE_UNAVAILABLE, text);
    answer.retryAfter = retryAfter;
    answer.headers.push_back({ MHD_HTTP_HEADER_CONNECTION, "close" });
    return answer;
}

// Refused like the API's other errors, as JSON (the text needs no quoting).
IdServer::Answer misdirected()
{
    return { MHD_HTTP_MISDIRECTED_REQUEST, "{\"error\":\"this service does not answer for that host name\"}\n",
             "application/json; charset=utf-8" };
}

// What a body may hold of the upload budget: what it announces, or the
// largest body when it comes in chunks of unknown total.
size_t bodyShare(MHD_Connection* connection, unsigned long long announced, size_t maxBodyBytes)
{
    if (!header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH).empty())
        return size_t(announced);
    if (!header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty())
        return maxBodyBytes;
    return 0;
}

// Which of the server's endpoints a path is, and what it takes.
struct Route {
    std::string endpoint; // its name in the metrics
    std::string methods;  // "POST" or "GET, HEAD"; empty for no such address
    bool phone = false;   // the phone's identification
};

Route routeOf(const IdServer& server, const char* url)
{
    if (std::strcmp(url, IDENTIFY_PATH) == 0)
        return { IDENTIFY_PATH, "POST", true };
    if (std::strncmp(url, ART_PREFIX, std::strlen(ART_PREFIX)) == 0)
        return { "/art", "GET, HEAD" };
    if (HttpRoutes* routes = server.options().routes) {
        std::string methods = routes->methodsFor(url);
        if (!methods.empty())
            return { routes->endpointOf(url), methods };
    }
    return { "other", "" };
}

bool allows(const std::string& methods, const char* method)
{
    if (methods == "POST")
        return std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    return std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
}

// The first call for a request: only its headers are in. Refuses what the
// limits do not admit and what will not be read; null to go on.
std::optional<MHD_Result> admit(IdServer& server, MHD_Connection* connection, const char* url, const Route& route,
                                const char* method, PendingRequest& pending)
{
    if (const char* refusal = server.limits().headersArrived(connectionOf(connection))) {
        bool share = std::strcmp(refusal, ConnectionLimits::ADDRESS_SHARE) == 0;
        return send(server, connection, route.endpoint,
                    busy(url, share ? "too many connections from one address" : "too many connections", "1"));
    }
    // The phone and the cover links it is given name the server as its
    // user typed it; everything else is what a rebound name must not read.
    if (!route.phone && route.endpoint != "/art"
        && !server.hosts().allows(header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))) {
        if (server.options().metrics)
            server.options().metrics->countRefusal("host");
        return send(server, connection, route.endpoint, misdirected());
    }
    bool takesBody = route.methods == "POST";
    if (route.methods.empty())
        return send(server, connection, route.endpoint, errorFor(url, MHD_HTTP_NOT_FOUND, "no such address"));
    if (!allows(route.methods, method)) {
        return send(server, connection, route.endpoint,
                    errorFor(url, MHD_HTTP_METHOD_NOT_ALLOWED, takesBody ? "use POST" : "use GET"),
                    route.methods.c_str());
    }
    if (!contentLengthsAgree(connection)) {
        return send(server, connection, route.endpoint,
                    errorFor(url, MHD_HTTP_BAD_REQUEST, "Content-Length headers disagree"));
    }
    if (!takesBody)
        return std::nullopt;
    std::string length = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    unsigned long long announced = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    pending.announced = !length.empty();
    if (announced > server.options().maxBodyBytes) {
        // Answering before the body is read closes the connection with
        // the body still coming, and the client's system then resets it
        // and drops our answer unread (one post in ten here). So a body
        // of a size a client may send by mistake is read and thrown
        // away, and the answer comes after it; only a much larger one is
        // refused at once.
        if (announced > DISCARDED_BODY_LIMIT)
            return send(server, connection, route.endpoint,
                        errorFor(url, MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
        pending.tooLarge = true;
        return std::nullopt;
    }
    size_t share = bodyShare(connection, announced, server.options().maxBodyBytes);
    if (!server.uploads().take(share)) {
        if (server.options().metrics)
            server.options().metrics->countRefusal("upload_budget");
        return send(server, connection, route.endpoint, busy(url, "too many recordings arriving at once", "2"));
    }
    pending.budgeted = share;
    if (pending.announced)
        pending.body.reserve(share);
    return std::nullopt;
}

// A part of the body: kept while within the limit, thrown away past it. A
// body in chunks without end would be read for ever: past the largest body
// that is read to answer, its connection is closed.
MHD_Result receive(IdServer& server, PendingRequest& pending, const char* data, size_t size)
{
    pending.received += size;
    if (pending.received > DISCARDED_BODY_LIMIT) {
        logLine("IdServer::receive",
                "closed a connection whose body went on past " + std::to_string(DISCARDED_BODY_LIMIT >> 20) + " MiB");
        if (server.options().metrics)
            server.options().metrics->countRefusal("body_too_long");
        return MHD_NO;
    }
    size_t limit = server.options().maxBodyBytes;
    if (pending.body.size() + size > limit) {
        pending.tooLarge = true;
        pending.body = std::string();
    }
    if (pending.tooLarge)
        return MHD_YES;
    // A body of unknown length grows no further than its budgeted share.
    if (!pending.announced && pending.body.size() + size > pending.body.capacity())
        pending.body.reserve(std::min(limit, std::max(pending.body.capacity() * 2, pending.body.size() + size)));
    pending.body.append(data, size);
    return MHD_YES;
}

MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadSize, void** state)
{
    IdServer& server = *static_cast<IdServer*>(context);
    Route route = routeOf(server, url);
    if (!*state) {
        // libmicrohttpd keeps the request's state as a bare pointer until
        // onCompleted, which takes it back.
        auto* pending = std::make_unique<PendingRequest>().release();
        *state = pending;
        return admit(server, connection, url, route, method, *pending).value_or(MHD_YES);
    }
    auto* pending = static_cast<PendingRequest*>(*state);
    if (route.methods == "POST" && *uploadSize > 0) {
        size_t size = *uploadSize;
        *uploadSize = 0;
        return receive(server, *pending, uploadData, size);
    }
    server.limits().requestArrived(connectionOf(connection));
    if (pending->tooLarge)
        return send(server, connection, route.endpoint,
                    errorFor(url, MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
    if (route.phone) {
        std::string owner = header(connection, MHD_GET_ARGUMENT_KIND, "ownerIdentifier");
        std::string host = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        return send(server, connection, route.endpoint, server.identify(pending->body, owner, host));
    }
    if (route.endpoint == "/art") {
        return send(server, connection, route.endpoint,
                    server.art(url, header(connection, MHD_GET_ARGUMENT_KIND, "size")));
    }
    HttpRequest request { method, url, arguments(connection), std::move(pending->body),
                          header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE) };
    return send(server, connection, route.endpoint, server.options().routes->answer(request));
}

void onCompleted(void* context, MHD_Connection* connection, void** state, MHD_RequestTerminationCode)
{
    IdServer& server = *static_cast<IdServer*>(context);
    std::unique_ptr<PendingRequest> finished(static_cast<PendingRequest*>(*state));
    *state = nullptr;
    server.limits().requestAnswered(connectionOf(connection));
    if (finished)
        server.uploads().giveBack(finished->budgeted);
    finished.reset();
    if (++finishedRequests % TRIM_EVERY == 0)
        malloc_trim(0);
}

void onConnection(void* context, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    IdServer& server = *static_cast<IdServer*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = server.limits().open(info ? info->connect_fd : -1, clientAddress(connection));
    } else {
        server.limits().close(static_cast<ConnectionLimits::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

// Printable form of an owner identifier for the log (it is not a secret,
// but it comes from the network and must not break the log line).
std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text.substr(0, 64))
        out += (c > 0x20 && c < 0x7F) ? char(c) : '?';
    return out.empty() ? "-" : out;
}
} // namespace

Result IdServer::start(const ServerOptions& options, const Identifier& identifier, Catalogue& catalogue,
                       const ServiceConfig& config, std::unique_ptr<IdServer>& out)
{
    // Requests read nearly all of a mapped index within minutes anyway; read
    // in now, the resident memory after the first requests is what it stays
    // (30 MB at 1,000 one-minute songs, shared with other processes).
    identifier.index().readIn();
    std::unique_ptr<IdServer> server(new IdServer(options, identifier, catalogue, config));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        logLine("IdServer::start", "not an IPv4 address: " + options.address);
        return RESULT_BAD_ARGUMENT;
    }
    unsigned threads = options.threads > 0 ? unsigned(options.threads) : allowedProcessors();
    // epoll: no limit on descriptor numbers, so the connection limit is ours.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    auto callback = [](auto function) { return reinterpret_cast<intptr_t>(function); };
    std::vector<MHD_OptionItem> settings = {
        { MHD_OPTION_SOCK_ADDR, 0, &address },
        { MHD_OPTION_THREAD_POOL_SIZE, intptr_t(threads), nullptr },
        { MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(options.idleSeconds), nullptr },
        { MHD_OPTION_CONNECTION_LIMIT, intptr_t(server->limits().socketLimit()), nullptr },
        { MHD_OPTION_NOTIFY_COMPLETED, callback(&onCompleted), server.get() },
        { MHD_OPTION_NOTIFY_CONNECTION, callback(&onConnection), server.get() },
    };
    if (options.tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            logLine("IdServer::start", "this libmicrohttpd has no TLS");
            return RESULT_UNSUPPORTED;
        }
        flags |= MHD_USE_TLS;
        settings.push_back({ MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options.tls->keyPem.c_str()) });
        settings.push_back({ MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options.tls->certificatePem.c_str()) });
    }
    settings.push_back({ MHD_OPTION_END, 0, nullptr });
    server->m_daemon = MHD_start_daemon(flags, options.port, nullptr, nullptr, &onRequest, server.get(),
                                        MHD_OPTION_ARRAY, settings.data(), MHD_OPTION_END);
    if (!server->m_daemon) {
        logLine("IdServer::start", "cannot listen on " + options.address + ":" + std::to_string(options.port));
        return RESULT_IO_ERROR;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    server->m_port = info ? info->port : options.port;
    logLine("IdServer::start",
            std::string(options.tls ? "listening for HTTPS on " : "listening on ") + options.address + ":"
                + std::to_string(server->m_port) + " with " + std::to_string(threads) + " threads");
    out = std::move(server);
    return RESULT_OK;
}

IdServer::~IdServer()
{
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

IdServer::Answer IdServer::identify(const std::string& body, const std::string& owner, const std::string& host) const
{
    Recognition recognition
        = Recogniser::run(m_identifier, m_options.metrics, body, "IdServer::identify", "owner=" + printable(owner));
    if (recognition.status == MHD_HTTP_SERVICE_UNAVAILABLE)
        return { recognition.status, recognition.refusal + "\n", "text/plain", "2" };
    if (recognition.status != MHD_HTTP_OK)
        return error(recognition.status, recognition.refusal);
    // The link names the host the phone asked for, when that is a plain
    // host[:port]; anything else gives the listening address.
    std::string linkAs = linkHost(host);
    std::string base = (m_options.tls ? "https://" : "http://")
        + (linkAs.empty() ? m_options.address + ":" + std::to_string(m_port) : linkAs);
    return { MHD_HTTP_OK, m_writer.write(recognition.found, base), "application/octet-stream" };
}

IdServer::Answer IdServer::art(const std::string& url, const std::string& size) const
{
    int side = m_coverSize;
    if (!size.empty()) {
        if (size.size() > 4 || size.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(size) < ServiceConfig::MIN_COVER_SIZE || std::stoi(size) > ServiceConfig::MAX_COVER_SIZE) {
            return error(MHD_HTTP_BAD_REQUEST, "size is a number of pixels from 16 to 1024");
        }
        side = std::stoi(size);
    }
    std::string name = url.substr(std::strlen(ART_PREFIX));
    size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || name.substr(digits) != ".jpg" || digits > 15) {
        return error(MHD_HTTP_NOT_FOUND, "no such picture");
    }
    std::vector<uint8_t> jpeg;
    if (m_catalogue.cover(std::stoll(name.substr(0, digits)), jpeg) != RESULT_OK) {
        return error(MHD_HTTP_NOT_FOUND, "no such picture");
    }
    // Covers are stored as they came (up to 320 pixels); each is scaled to
    // the size asked when sent, so a change of coverSize needs no indexing.
    std::vector<uint8_t> fitted = CoverImage::fitWithin(jpeg, side);
    if (fitted.empty())
        return error(MHD_HTTP_NOT_FOUND, "no such picture");
    return { MHD_HTTP_OK, std::string(fitted.begin(), fitted.end()), "image/jpeg" };
}

} // namespace idserver
