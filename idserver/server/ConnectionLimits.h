#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "server/ServerMetrics.h"

namespace idserver {

// Who may hold one of the server's connections, and for how long.
//
// A connection must have sent its headers within headerSeconds and its whole
// request within requestSeconds, both counted from its start or from the end
// of the previous request on it; a watchdog thread shuts down the sockets of
// those that have not, whatever they are still sending. A client that sends a
// header line a second is never idle, so only these deadlines end it.
//
// One address holds at most perAddress connections; past that share a
// connection is answered 503 as soon as its headers are in. When all
// maxConnections are taken, a newcomer takes the place of a connection still
// sending its headers, from the address that holds the most (the oldest of
// them): a crowd of slow connections from many addresses can then hold the
// server only while no one else asks, and a normal client gets through at
// once. A newcomer that finds no such place is answered 503 too.
class ConnectionLimits {
public:
    struct Settings {
        unsigned maxConnections = 1000;
        unsigned perAddress = 32;
        double headerSeconds = 5;
        double requestSeconds = 30;
    };
    // What a connection is refused for, when it is; also its name in the metrics.
    static constexpr const char* ADDRESS_SHARE = "address_share";
    static constexpr const char* SERVER_FULL = "server_full";

    // `metrics` is borrowed and may be null; it outlives these limits.
    ConnectionLimits(const Settings& settings, std::shared_ptr<Clock> clock, ServerMetrics* metrics);
    ~ConnectionLimits();
    ConnectionLimits(const ConnectionLimits&) = delete;
    ConnectionLimits& operator=(const ConnectionLimits&) = delete;

    // How many connections the server may hold open at once, counting those
    // shut down here and not yet closed by the server: what it is told to
    // accept at most.
    unsigned socketLimit() const;

    struct Connection; // owned here from open to close
    // A connection has been accepted from `address` on descriptor `fd`.
    Connection* open(int fd, const std::string& address);
    // The server has closed it; it is forgotten.
    void close(Connection* connection);
    // Its headers are in: null, or why it is refused (ADDRESS_SHARE, SERVER_FULL).
    const char* headersArrived(Connection* connection);
    // Its request has arrived whole (the deadlines stop) or has been
    // answered, and the next may start (fresh deadlines).
    void requestArrived(Connection* connection);
    void requestAnswered(Connection* connection);

private:
    void watch();
    // One line and a count in the metrics for `count` connections cut for `reason`.
    void report(size_t count, const char* reason, const char* why);
    bool makeRoom(); // with m_mutex held

    Settings m_settings;
    std::shared_ptr<Clock> m_clock;
    ServerMetrics* m_metrics;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::map<std::string, unsigned> m_byAddress; // connections not yet shut down, by address
    unsigned m_live = 0;                         // the same, all together
    unsigned m_madeRoom = 0;                     // places taken from slow connections, not yet logged
    bool m_stopping = false;
    std::thread m_watchdog;
};

} // namespace idserver
