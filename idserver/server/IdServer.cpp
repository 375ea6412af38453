#include "server/IdServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/Log.h"
#include "server/WavImageReader.h"

namespace idserver {

namespace {
constexpr const char* IDENTIFY_PATH = "/servlet/QuarnelId";
constexpr const char* ART_PREFIX = "/art/";
using Clock = IdServer::Clock;

// What libmicrohttpd keeps for us between the calls that make up one request.
// The largest body that is read (and thrown away) to answer 413 cleanly.
constexpr unsigned long long DISCARDED_BODY_LIMIT = 16ull << 20;

struct PendingRequest {
    std::string body;
    bool tooLarge = false;
};

IdServer::Tracked* trackedOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<IdServer::Tracked*>(info->socket_context) : nullptr;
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

MHD_Result send(MHD_Connection* connection, const IdServer::Answer& answer, const char* allow = nullptr)
{
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    if (!answer.retryAfter.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, answer.retryAfter.c_str());
    MHD_Result result = MHD_queue_response(connection, answer.status, response);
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

MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadSize, void** state)
{
    IdServer& server = *static_cast<IdServer*>(context);
    bool identifyPath = std::strcmp(url, IDENTIFY_PATH) == 0;
    if (!*state) {
        // First call: only the headers are in. Refuse what we will not read.
        auto* pending = new PendingRequest;
        *state = pending;
        if (identifyPath && std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
            return send(connection, error(MHD_HTTP_METHOD_NOT_ALLOWED, "use POST"), "POST");
        }
        if (!identifyPath && std::strncmp(url, ART_PREFIX, std::strlen(ART_PREFIX)) != 0) {
            return send(connection, error(MHD_HTTP_NOT_FOUND, "no such address"));
        }
        if (!identifyPath && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0
            && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
            return send(connection, error(MHD_HTTP_METHOD_NOT_ALLOWED, "use GET"), "GET, HEAD");
        }
        if (!contentLengthsAgree(connection))
            return send(connection, error(MHD_HTTP_BAD_REQUEST, "Content-Length headers disagree"));
        std::string length = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        unsigned long long announced = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
        if (identifyPath && announced > server.options().maxBodyBytes) {
            // Answering before the body is read closes the connection with
            // the body still coming, and the client's system then resets it
            // and drops our answer unread (one post in ten here). So a body
            // of a size a client may send by mistake is read and thrown
            // away, and the answer comes after it; only a much larger one is
            // refused at once.
            if (announced > DISCARDED_BODY_LIMIT)
                return send(connection, error(MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
            pending->tooLarge = true;
        }
        return MHD_YES;
    }
    auto* pending = static_cast<PendingRequest*>(*state);
    if (!identifyPath) {
        server.setReceiving(trackedOf(connection), false);
        return send(connection, server.art(url));
    }
    if (*uploadSize > 0) {
        if (pending->body.size() + *uploadSize > server.options().maxBodyBytes) {
            pending->tooLarge = true;
            pending->body.clear();
        }
        if (!pending->tooLarge)
            pending->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    server.setReceiving(trackedOf(connection), false);
    if (pending->tooLarge)
        return send(connection, error(MHD_HTTP_CONTENT_TOO_LARGE, "recording too large"));
    std::string owner = header(connection, MHD_GET_ARGUMENT_KIND, "ownerIdentifier");
    std::string host = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    return send(connection, server.identify(pending->body, owner, host));
}

void onCompleted(void* context, MHD_Connection* connection, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<PendingRequest*>(*state);
    *state = nullptr;
    static_cast<IdServer*>(context)->setReceiving(trackedOf(connection), true);
}

void onConnection(void* context, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    IdServer& server = *static_cast<IdServer*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = server.track(info ? info->connect_fd : -1);
    } else {
        server.untrack(static_cast<IdServer::Tracked*>(*socketContext));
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
    std::unique_ptr<IdServer> server(new IdServer(options, identifier, catalogue, config));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        logLine("IdServer::start", "not an IPv4 address: " + options.address);
        return RESULT_BAD_ARGUMENT;
    }
    unsigned threads
        = options.threads > 0 ? unsigned(options.threads) : std::max(1u, std::thread::hardware_concurrency());
    // epoll: no limit on descriptor numbers, so the connection limit is ours.
    server->m_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, options.port, nullptr, nullptr, &onRequest,
        server.get(), MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_TIMEOUT, options.idleSeconds, MHD_OPTION_CONNECTION_LIMIT, options.maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.maxConnectionsPerAddress, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted,
        server.get(), MHD_OPTION_NOTIFY_CONNECTION, &onConnection, server.get(), MHD_OPTION_END);
    if (!server->m_daemon) {
        logLine("IdServer::start", "cannot listen on " + options.address + ":" + std::to_string(options.port));
        return RESULT_IO_ERROR;
    }
    server->m_watchdog = std::thread([s = server.get()] { s->watch(); });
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
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_stopping = true;
    }
    m_watchWake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

IdServer::Tracked* IdServer::track(int fd)
{
    auto* tracked = new Tracked;
    tracked->fd = fd;
    tracked->deadline = Clock::now() + std::chrono::milliseconds(long(m_options.requestSeconds * 1000));
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_tracked.insert(tracked);
    m_watchWake.notify_all();
    return tracked;
}

void IdServer::untrack(Tracked* tracked)
{
    if (!tracked)
        return;
    // libmicrohttpd closes the socket after this returns; once the entry is
    // gone under the lock the watchdog can no longer touch its descriptor.
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_tracked.erase(tracked);
    delete tracked;
}

void IdServer::setReceiving(Tracked* tracked, bool receiving)
{
    if (!tracked)
        return;
    std::lock_guard<std::mutex> lock(m_watchMutex);
    tracked->receiving = receiving;
    if (receiving)
        tracked->deadline = Clock::now() + std::chrono::milliseconds(long(m_options.requestSeconds * 1000));
    m_watchWake.notify_all();
}

// Shuts down the socket of every connection whose request has not arrived
// by its deadline; libmicrohttpd then sees the end of the stream and closes
// the connection itself. Sleeps until the earliest deadline.
void IdServer::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(60);
        std::vector<Tracked*> late;
        for (Tracked* t : m_tracked) {
            if (!t->receiving || t->cut)
                continue;
            if (t->deadline <= now)
                late.push_back(t);
            else
                next = std::min(next, t->deadline);
        }
        if (!late.empty()) {
            logLine("IdServer::watch",
                    "closed " + std::to_string(late.size()) + " connection(s) whose request was still arriving");
        }
        for (Tracked* t : late) {
            shutdown(t->fd, SHUT_RDWR);
            t->cut = true;
        }
        m_watchWake.wait_until(lock, next);
    }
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
        unsigned status = read == RESULT_TOO_LONG ? MHD_HTTP_CONTENT_TOO_LARGE
            : read == RESULT_UNSUPPORTED          ? MHD_HTTP_UNSUPPORTED_MEDIA_TYPE
                                                  : MHD_HTTP_BAD_REQUEST;
        return error(status, std::string("recording refused: ") + resultName(read));
    }
    Identification found = m_identifier.identify(samples);
    if (found.failed) {
        std::snprintf(latency, sizeof latency, "%.1f", millisecondsSince(start));
        logLine("IdServer::identify", "owner=" + printable(owner) + " unavailable=catalogue latency_ms=" + latency);
        return { MHD_HTTP_SERVICE_UNAVAILABLE, "catalogue unavailable, try again\n", "text/plain", "2" };
    }
    // The link names the host the phone asked for, when that is a plain
    // host[:port]; anything else gives the listening address.
    std::string linkAs = linkHost(host);
    std::string base = "http://" + (linkAs.empty() ? m_options.address + ":" + std::to_string(m_port) : linkAs);
    std::string reply = m_writer.write(found, base);
    std::snprintf(latency, sizeof latency, "%.1f", millisecondsSince(start));
    std::string match = found.matched
        ? "id=" + std::to_string(found.song.id) + " \"" + found.song.title + "\" by \"" + found.song.artist + "\""
        : "none";
    logLine("IdServer::identify",
            "owner=" + printable(owner) + " match=" + match + " score=" + std::to_string(found.score)
                + " false_answers=\"" + FalseAnswerModel::describe(found.expectedFalseAnswers)
                + "\" latency_ms=" + latency);
    return { MHD_HTTP_OK, reply, "application/octet-stream" };
}

IdServer::Answer IdServer::art(const std::string& url) const
{
    std::string name = url.substr(std::strlen(ART_PREFIX));
    size_t digits = name.find_first_not_of("0123456789");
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
