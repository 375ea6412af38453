#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A request as it arrived, byte for byte.
struct ReceivedRequest {
    std::string requestLine;          // "POST /path?query HTTP/1.1"
    std::vector<std::string> headers; // each line as sent, without its line end
    std::string body;

    // The value of the first header of that name (any case), or none.
    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> headerNames() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers; // extra lines, such as "Location: /elsewhere"
    bool answer = true;               // false: read the request and never answer
};

// An HTTP server on 127.0.0.1 with a port of its own, for tests: one request
// per connection, each on its own thread, answered by the test's handler.
// Connections that send nothing (a connection check) are not requests.
class LocalHttpServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LocalHttpServer(Handler);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;
    std::vector<ReceivedRequest> requests() const;
    // Waits, at most ten seconds, until count requests have arrived.
    bool waitForRequests(size_t count);

private:
    void acceptLoop();
    void serve(int connection);

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<ReceivedRequest> m_requests;
    std::vector<int> m_connections;
    std::list<std::thread> m_servers;
    bool m_stopping = false;
};

} // namespace testing_support
