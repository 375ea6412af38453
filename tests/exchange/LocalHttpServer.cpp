/*
 * Accepts loopback connections on one thread and starts another thread for each, which reads a
 * request, asks the handler for a reply, records the request and sends the reply. The lock guards
 * the recorded requests, the connections, the serving threads and the stopping flag, which these
 * threads share with the test. Connections stay open until the destructor, which wakes every
 * blocked thread by shutting the sockets down, joins them all and only then closes the
 * descriptors.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace testing_support {

namespace {

// The lambda takes an unsigned char because tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Other";
    }
}

// One send may take only part of the data, so this goes on from the first unsent byte until all is
// sent or the connection fails.
bool sendAll(int connection, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a client that stops reading must not end the test program.
        ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

} // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const
{
    for (const std::string& line : headers) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && lowered(line.substr(0, colon)) == lowered(name)) {
            // Only leading spaces are dropped; a header with nothing after its colon gives an
            // empty string, while a missing header gives no value.
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return std::nullopt;
}

// Lower-cased and sorted, so that a comparison depends on neither case nor order; repeated names
// stay repeated.
std::vector<std::string> ReceivedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const std::string& line : headers)
        names.push_back(lowered(line.substr(0, line.find(':'))));
    std::sort(names.begin(), names.end());
    return names;
}

LocalHttpServer::LocalHttpServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, which getsockname reads back
    // below.
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 16);
    socklen_t size = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    // Started last, since the loop needs the listening socket.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    {
        // Under the lock, a new connection is either already listed and shut down here, or its
        // acceptor sees the flag and closes it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        for (int connection : m_connections)
            shutdown(connection, SHUT_RDWR);
    }
    shutdown(m_listener, SHUT_RDWR);
    // The acceptor goes first because it adds to m_servers. The lock is free by now, as a serving
    // thread may still need it to record its request.
    m_acceptor.join();
    for (std::thread& server : m_servers)
        server.join();
    // Closing before the joins could let a descriptor number be reused while a thread still reads
    // from it.
    for (int connection : m_connections)
        close(connection);
    close(m_listener);
}

std::string LocalHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// Returns false if the time runs out first. Requests that arrived before the call count too.
bool LocalHttpServer::waitForRequests(size_t count)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_arrived.wait_for(guard, std::chrono::seconds(10), [&] { return m_requests.size() >= count; });
}

void LocalHttpServer::acceptLoop()
{
    for (;;) {
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> guard(m_lock);
        if (connection < 0 || m_stopping) {
            if (connection >= 0)
                close(connection);
            return;
        }
        m_connections.push_back(connection);
        m_servers.emplace_back([this, connection] { serve(connection); });
    }
}

void LocalHttpServer::serve(int connection)
{
    std::string data;
    char chunk[65536];
    size_t headerEnd;
    // The blank line may be split between two reads, so the search covers all the data received so
    // far.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            return; // a connection check, or the end of the test
        data.append(chunk, size_t(n));
    }
    ReceivedRequest request;
    size_t lineStart = 0;
    // headerEnd is also the line end of the last header, so that line is still read. With "GET /
    // HTTP/1.1" and "A: b", lines start at 0 and 16, headerEnd is 20, and the next start, 22, ends
    // the loop.
    for (bool first = true; lineStart < headerEnd; first = false) {
        size_t lineEnd = data.find("\r\n", lineStart);
        std::string line = data.substr(lineStart, lineEnd - lineStart);
        if (first)
            request.requestLine = line;
        else
            request.headers.push_back(line);
        lineStart = lineEnd + 2;
    }
    size_t contentLength = 0;
    if (auto value = request.header("Content-Length"))
        contentLength = std::stoul(*value);
    // The last read may already have brought some of the body; the loop below fetches only the
    // rest.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        request.body.append(chunk, size_t(n));
    }
    // Runs without the lock, so handlers for different connections may overlap, and the request is
    // not yet in requests().
    Reply reply = m_handler(request);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before the reply is sent, so a client that has its answer can count on finding
        // its request here.
        m_requests.push_back(request);
    }
    m_arrived.notify_all();
    if (!reply.answer)
        return; // the connection stays open, unanswered, until the server goes
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const std::string& line : reply.headers)
        head += line + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(connection, head))
        sendAll(connection, reply.body);
    // Tells the client that the reply is over, while the descriptor stays open for the destructor
    // to close.
    shutdown(connection, SHUT_WR);
}

} // namespace testing_support
