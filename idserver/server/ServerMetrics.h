#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace idserver {

// What the service counts for its /metrics page: requests by endpoint and
// status, and every identification's outcome and latency. Shared by the
// server's threads; one mutex, held for a few additions.
class ServerMetrics {
public:
    enum class Outcome { MATCH, NO_MATCH, REFUSED, UNAVAILABLE };
    // Upper bounds of the latency histogram's buckets, in seconds.
    static constexpr std::array<double, 10> LATENCY_BUCKETS
        = { 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0 };

    void countRequest(const std::string& endpoint, unsigned status);
    void countIdentification(Outcome outcome, double seconds);
    // A connection or request turned away or cut by the server's limits;
    // `reason` is one of a few fixed names.
    void countRefusal(const std::string& reason, unsigned count = 1);
    // The counts in the Prometheus text exposition format.
    std::string exposition() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, unsigned>, uint64_t> m_requests;
    std::array<uint64_t, LATENCY_BUCKETS.size()> m_buckets {}; // not cumulative; summed when written
    uint64_t m_identifications = 0;
    double m_latencySum = 0;
    std::array<uint64_t, 4> m_outcomes {};
    std::map<std::string, uint64_t> m_refusals;
};

} // namespace idserver
