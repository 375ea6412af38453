#pragma once

#include "platform/Http.h"
#include "platform/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

enum HTTPResult : int32_t {
    HTTP_OK = 0,
    HTTP_ERR_NO_CONNECTION = 1, // not opened, or no connection to the URL's host
    HTTP_ERR_OPEN = 2,          // the platform gave no internet session
    HTTP_ERR_URL = 3,           // not an address the platform can use
    HTTP_ERR_CONNECT = 4,       // the host could not be reached for the request
    HTTP_ERR_REQUEST = 5,       // the request could not be made
    HTTP_ERR_SEND = 6,          // the request could not be sent, or the handler was closed
    HTTP_ERR_STATUS = 7,        // the status is not 200; nothing was read
    HTTP_ERR_NO_MEMORY = 8,     // no response buffer
    HTTP_ERR_READ = 9,          // the reply broke off
};

// One HTTP request and its reply, kept in memory: construct, open, one get or
// post, read the buffer, destroy. Owners that hand it to a worker share it
// (std::shared_ptr), so that whichever thread lets go last frees it, and stop
// it from the other thread with close().
class HTTPHandler {
public:
    static constexpr size_t RESPONSE_BUFFER_SIZE = 100000;
    static constexpr uint32_t CONNECTION_TIMEOUT_MS = 10000;
    static constexpr char USER_AGENT[] = "WindowsMobile-Melodex-0.9";
    // A get blocks its thread, so it ends even when a server accepts and never
    // answers and no one closes the handler. A picture of RESPONSE_BUFFER_SIZE
    // bytes arrives within this over a 30 kbit/s link.
    static constexpr uint32_t GET_TIME_LIMIT_MS = 30000;

    // notifyWindow receives WM_USER when a post has read its reply; none for
    // no one. Made on the main thread: it takes the device's internet access.
    explicit HTTPHandler(platform::Window* notifyWindow);
    HTTPHandler(const HTTPHandler&) = delete;
    HTTPHandler& operator=(const HTTPHandler&) = delete;
    ~HTTPHandler() = default;

    // Opens the device's internet session and the response buffer: 0, 2 or 8.
    int32_t open();
    // Each returns one of HTTPResult; url is UTF-8 text.
    int32_t get(const std::string& url, uint32_t timeLimitMs = GET_TIME_LIMIT_MS);
    // The body is sent from where it lies; it must stay there until post returns.
    int32_t post(const std::string& url, std::span<const uint8_t> body);
    // True when the URL's host can be reached within CONNECTION_TIMEOUT_MS.
    bool setupConnection(const std::string& url);
    // Any thread: the request running now, or any later one, fails at once.
    void close();

    // The body of the last successful request and a zero byte after it; the
    // bytes belong to the handler.
    const uint8_t* responseBuffer() const { return m_buffer.get(); }
    uint32_t responseLength() const { return m_length; }
    // True once a get or post has read its reply (any thread may ask).
    bool hasReply() const { return m_replied; }

private:
    int32_t request(const platform::HttpRequest&);

    platform::Window* m_notifyWindow;
    platform::Http& m_http; // the device's, taken on the thread that makes the handler
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_length = 0;
    std::atomic<bool> m_replied { false };

    // The session is opened on one thread and may be closed from another.
    std::mutex m_sessionLock;
    std::unique_ptr<platform::HttpSession> m_internet;
    bool m_closed = false;
};
