#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// How an HTTP exchange ended, in the order its steps run.
// How one exchange ended, as the platform saw it; the program turns it into
// its own result codes (a scoped name, so the two never mix).
enum class ExchangeOutcome : int32_t {
    Done = 0,
    BadUrl = 1,     // not an http or https address the platform can use
    NoConnect = 2,  // the host could not be resolved or reached
    SendFailed = 3, // the request could not be sent, or the exchange was cancelled
    BadStatus = 4,  // the status is not readable or not 200; the body was not read
    ReadFailed = 5, // the body broke off
};

struct HttpRequest {
    std::string verb; // "GET" or "POST"
    std::string url;
    // Sent in one Accept header, in this order.
    std::vector<std::string> acceptTypes;
    // POST only: sent from the caller's memory, which must stay put until the
    // exchange ends. No Content-Type is sent with it.
    std::span<const uint8_t> body;
    // The whole exchange, connection to last byte, ends with a failure after
    // this long; 0 for no limit.
    uint32_t timeLimitMs = 0;
};

// One line of internet access with its user agent, as a program opens it:
// one exchange at a time. cancel() may come from any thread; the exchange
// running then, and every later one, ends promptly with a failure.
class HttpSession {
public:
    virtual ~HttpSession() = default;

    // Whether the URL's host resolves and accepts a connection within timeoutMs.
    virtual bool canConnect(const std::string& url, uint32_t timeoutMs) = 0;
    // Sends the request and, when the final status (after redirections) is
    // 200, reads the body into buffer up to its size; a longer body is cut
    // there. length is the number of bytes read.
    virtual ExchangeOutcome exchange(const HttpRequest&, std::span<uint8_t> buffer, size_t& length) = 0;
    virtual void cancel() = 0;
};

// The device's internet access.
class Http {
public:
    virtual ~Http() = default;
    // None when the platform cannot open one.
    virtual std::unique_ptr<HttpSession> openSession(const std::string& userAgent) = 0;
};

} // namespace platform
