/*
 * Wraps one blocking HTTP exchange so that a second thread can break it off. The working thread
 * calls open and then get or post, which share request; close may come from elsewhere at any
 * moment. The lock covers opening and closing the session, not the exchange itself.
 */
#include "HTTPHandler.h"

#include "shell/AppState.h"
#include "shell/Helpers.h"

#include <new>

using namespace platform;

HTTPHandler::HTTPHandler(Window* notifyWindow)
    : notifyWindow(notifyWindow)
    , http(appState.device->http())
{
}

int32_t HTTPHandler::open()
{
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        // A close that came first is final: no session is opened and the caller gets
        // HTTP_ERR_OPEN.
        if (!closed)
            internet = http.openSession(USER_AGENT);
        if (!internet)
            return HTTP_ERR_OPEN;
    }
    buffer.reset(new (std::nothrow) uint8_t[RESPONSE_BUFFER_SIZE + 1]());
    if (!buffer)
        return HTTP_ERR_NO_MEMORY;
    return HTTP_OK;
}

void HTTPHandler::close()
{
    std::lock_guard<std::mutex> guard(sessionLock);
    closed = true;
    if (internet)
        internet->cancel();
}

bool HTTPHandler::setupConnection(const std::string& url)
{
    // Nothing to map to a network, as with an address that names no host.
    if (url.empty())
        return false;
    if (!internet->canConnect(url, CONNECTION_TIMEOUT_MS)) {
        logMessage("HTTPHandler::setupConnection: Couldn't establish the connection!");
        return false;
    }
    return true;
}

int32_t HTTPHandler::get(const std::string& url, uint32_t timeLimitMs)
{
    return request(
        { "GET", url, { "application/octet-stream", "text/plain", "text/html", "image/jpeg" }, {}, timeLimitMs });
}

int32_t HTTPHandler::post(const std::string& url, std::span<const uint8_t> body)
{
    int32_t result = request({ "POST", url, { "application/octet-stream", "text/plain", "text/html" }, body });
    // Sent after request has set replied, so whoever handles the message finds the reply complete.
    if (result == HTTP_OK && notifyWindow)
        notifyWindow->postMessage(WM_USER, 0, 0);
    return result;
}

int32_t HTTPHandler::request(const HttpRequest& request)
{
    // internet is only set by open, on the thread that makes the request.
    if (!internet)
        return HTTP_ERR_NO_CONNECTION;
    if (!setupConnection(request.url))
        return HTTP_ERR_NO_CONNECTION;
    if (!buffer)
        return HTTP_ERR_NO_MEMORY;
    length = 0;
    size_t received = 0;
    // Runs without sessionLock; otherwise close would wait for the very exchange it has to cancel.
    ExchangeOutcome result = internet->exchange(request, { buffer.get(), RESPONSE_BUFFER_SIZE }, received);
    switch (result) {
    case ExchangeOutcome::Done:
        break;
    case ExchangeOutcome::BadUrl:
        return HTTP_ERR_URL;
    case ExchangeOutcome::NoConnect:
        return HTTP_ERR_CONNECT;
    case ExchangeOutcome::SendFailed:
        return HTTP_ERR_SEND;
    case ExchangeOutcome::BadStatus:
        return HTTP_ERR_STATUS;
    case ExchangeOutcome::ReadFailed:
        return HTTP_ERR_READ;
    }
    // A full reply of 100000 bytes puts the zero at index 100000, the extra byte open allocated.
    // Length and zero are written before replied, so a thread that sees hasReply true can read
    // both.
    length = uint32_t(received);
    // The owner may search the body as zero-terminated text.
    buffer[length] = 0;
    replied = true;
    return HTTP_OK;
}
