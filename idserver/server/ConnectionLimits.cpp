#include "server/ConnectionLimits.h"

#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "base/Log.h"

namespace idserver {

struct ConnectionLimits::Connection {
    int fd = -1;
    std::string address;
    Clock::TimePoint since;        // start of the request now arriving (or awaited)
    bool headersIn = false;        // the request's headers have arrived
    bool receiving = true;         // a request is still arriving
    bool cut = false;              // shut down here, not yet closed by the server
    const char* refusal = nullptr; // why it is answered 503, if it is
};

namespace {
std::chrono::milliseconds millis(double seconds)
{
    return std::chrono::milliseconds(long(seconds * 1000));
}

// Connections shut down here stay the server's until it has seen their end,
// a moment later; this many of them may wait for that at once beside the
// limit before the server itself refuses newcomers.
unsigned closingMargin(unsigned maxConnections)
{
    return maxConnections / 8 + 16;
}
} // namespace

ConnectionLimits::ConnectionLimits(const Settings& settings, std::shared_ptr<Clock> clock, ServerMetrics* metrics)
    : m_settings(settings)
    , m_clock(std::move(clock))
    , m_metrics(metrics)
{
    m_watchdog = std::thread([this] { watch(); });
}

ConnectionLimits::~ConnectionLimits()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watchdog.join();
}

unsigned ConnectionLimits::socketLimit() const
{
    return m_settings.maxConnections + closingMargin(m_settings.maxConnections);
}

ConnectionLimits::Connection* ConnectionLimits::open(int fd, const std::string& address)
{
    auto owned = std::make_unique<Connection>();
    Connection* connection = owned.get();
    connection->fd = fd;
    connection->address = address;
    connection->since = m_clock->now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_live >= m_settings.maxConnections && !makeRoom())
        connection->refusal = SERVER_FULL;
    else if (m_byAddress[address] >= m_settings.perAddress)
        connection->refusal = ADDRESS_SHARE;
    ++m_byAddress[address];
    ++m_live;
    m_connections.emplace(connection, std::move(owned));
    m_wake.notify_all();
    return connection;
}

// Shuts down the connection still in its headers that has waited longest,
// from the address holding the most connections.
bool ConnectionLimits::makeRoom()
{
    Connection* chosen = nullptr;
    for (auto& [c, owned] : m_connections) {
        if (c->cut || c->headersIn || !c->receiving)
            continue;
        if (!chosen || m_byAddress[c->address] > m_byAddress[chosen->address]
            || (m_byAddress[c->address] == m_byAddress[chosen->address] && c->since < chosen->since)) {
            chosen = c;
        }
    }
    if (!chosen)
        return false;
    shutdown(chosen->fd, SHUT_RDWR);
    chosen->cut = true;
    if (--m_byAddress[chosen->address] == 0)
        m_byAddress.erase(chosen->address);
    --m_live;
    ++m_madeRoom;
    if (m_metrics)
        m_metrics->countRefusal("made_room");
    return true;
}

void ConnectionLimits::close(Connection* connection)
{
    if (!connection)
        return;
    // The server closes the socket after this returns; once the entry is
    // gone under the lock the watchdog can no longer touch its descriptor.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!connection->cut) {
        --m_live;
        if (--m_byAddress[connection->address] == 0)
            m_byAddress.erase(connection->address);
    }
    m_connections.erase(connection);
}

const char* ConnectionLimits::headersArrived(Connection* connection)
{
    if (!connection)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    connection->headersIn = true;
    const char* refusal = connection->refusal;
    if (refusal && m_metrics)
        m_metrics->countRefusal(refusal);
    return refusal;
}

void ConnectionLimits::requestArrived(Connection* connection)
{
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    connection->receiving = false;
    m_wake.notify_all();
}

void ConnectionLimits::requestAnswered(Connection* connection)
{
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    connection->receiving = true;
    connection->headersIn = false;
    connection->since = m_clock->now();
    m_wake.notify_all();
}

// Shuts down the socket of every connection whose headers or request have
// not arrived by their deadline; the server then sees the end of the stream
// and closes the connection itself. The lines are written first, so that
// whoever sees a connection end can already read why. Sleeps until the
// earliest deadline.
void ConnectionLimits::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        Clock::TimePoint now = m_clock->now();
        Clock::TimePoint next = now + std::chrono::seconds(60);
        std::vector<Connection*> lateHeaders, lateRequests;
        for (auto& [c, owned] : m_connections) {
            if (!c->receiving || c->cut)
                continue;
            Clock::TimePoint request = c->since + millis(m_settings.requestSeconds);
            Clock::TimePoint headers = c->headersIn ? request : c->since + millis(m_settings.headerSeconds);
            Clock::TimePoint deadline = std::min(headers, request);
            if (deadline > now)
                next = std::min(next, deadline);
            else
                (headers < request ? lateHeaders : lateRequests).push_back(c);
        }
        report(lateHeaders.size(), "header_deadline", "whose headers had not arrived in time");
        report(lateRequests.size(), "request_deadline", "whose request was still arriving");
        if (m_madeRoom > 0) {
            logLine("IdServer::watch",
                    "closed " + std::to_string(m_madeRoom)
                        + " connection(s) still sending their headers to make room for new ones");
            m_madeRoom = 0;
        }
        for (const auto* late : { &lateHeaders, &lateRequests }) {
            for (Connection* c : *late) {
                shutdown(c->fd, SHUT_RDWR);
                c->cut = true;
                --m_live;
                if (--m_byAddress[c->address] == 0)
                    m_byAddress.erase(c->address);
            }
        }
        m_clock->waitUntil(m_wake, lock, next);
    }
}

void ConnectionLimits::report(size_t count, const char* reason, const char* why)
{
    if (count == 0)
        return;
    logLine("IdServer::watch", "closed " + std::to_string(count) + " connection(s) " + why);
    if (m_metrics)
        m_metrics->countRefusal(reason, unsigned(count));
}

} // namespace idserver
