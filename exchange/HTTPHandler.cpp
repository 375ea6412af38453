#include "HTTPHandler.h"

#include "shell/AppState.h"
#include "shell/Helpers.h"

#include <new>

using namespace platform;

HTTPHandler::HTTPHandler(Window* notifyWindow)
    : m_notifyWindow(notifyWindow)
    , m_http(appState.device->http())
{
}

int32_t HTTPHandler::open()
{
    {
        std::lock_guard<std::mutex> guard(m_sessionLock);
        if (!m_closed)
            m_internet = m_http.openSession(USER_AGENT);
        if (!m_internet)
            return HTTP_ERR_OPEN;
    }
    m_buffer.reset(new (std::nothrow) uint8_t[RESPONSE_BUFFER_SIZE + 1]());
    if (!m_buffer)
        return HTTP_ERR_NO_MEMORY;
    return HTTP_OK;
}

void HTTPHandler::close()
{
    std::lock_guard<std::mutex> guard(m_sessionLock);
    m_closed = true;
    if (m_internet)
        m_internet->cancel();
}

bool HTTPHandler::setupConnection(const std::string& url)
{
    // Nothing to map to a network, as with an address that names no host.
    if (url.empty())
        return false;
    if (!m_internet->canConnect(url, CONNECTION_TIMEOUT_MS)) {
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
    if (result == HTTP_OK && m_notifyWindow)
        m_notifyWindow->postMessage(WM_USER, 0, 0);
    return result;
}

int32_t HTTPHandler::request(const HttpRequest& request)
{
    // internet is only set by open, on the thread that makes the request.
    if (!m_internet)
        return HTTP_ERR_NO_CONNECTION;
    if (!setupConnection(request.url))
        return HTTP_ERR_NO_CONNECTION;
    if (!m_buffer)
        return HTTP_ERR_NO_MEMORY;
    m_length = 0;
    size_t received = 0;
    ExchangeOutcome result = m_internet->exchange(request, { m_buffer.get(), RESPONSE_BUFFER_SIZE }, received);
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
    m_length = uint32_t(received);
    // The owner may search the body as zero-terminated text.
    m_buffer[m_length] = 0;
    m_replied = true;
    return HTTP_OK;
}
