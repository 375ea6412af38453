/*
 * Keeps running totals in memory and writes them out as text on demand. The counting methods and
 * exposition take the same mutex, so a page never shows a half-made update. A latency is stored in
 * at most one bucket and the buckets are added up only in exposition, while m_identifications
 * supplies both the +Inf bucket and the histogram's count.
 */
#include "server/ServerMetrics.h"

#include <cstdio>

namespace idserver {

namespace {
// Indexed by the number of an Outcome, so the order must follow the enum; a new outcome needs a
// name here and a larger m_outcomes.
const char* OUTCOME_NAMES[] = { "match", "no_match", "refused", "unavailable" };

// Six significant digits without trailing zeros: 0.025 stays "0.025" and 1.0 becomes "1".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}
} // namespace

void ServerMetrics::countRequest(const std::string& endpoint, unsigned status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests[{ endpoint, status }];
}

void ServerMetrics::countIdentification(Outcome outcome, double seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_outcomes[size_t(outcome)];
    // Refused recordings never reached the identifier: their time says
    // nothing about identifying.
    if (outcome == Outcome::REFUSED)
        return;
    // Equals the sum of the match, no_match and unavailable outcomes.
    ++m_identifications;
    m_latencySum += seconds;
    // Only the first bound that is large enough counts: 0.03 s goes to the 0.05 bucket. Above 5 s
    // no bucket is raised, and of the bucket lines only +Inf includes the recording.
    for (size_t i = 0; i < LATENCY_BUCKETS.size(); ++i) {
        if (seconds <= LATENCY_BUCKETS[i]) {
            ++m_buckets[i];
            break;
        }
    }
}

void ServerMetrics::countRefusal(const std::string& reason, unsigned count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[reason] += count;
}

std::string ServerMetrics::exposition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out = "# HELP melodex_http_requests_total Requests answered, by endpoint and status.\n"
                      "# TYPE melodex_http_requests_total counter\n";
    for (const auto& [key, count] : m_requests) {
        out += "melodex_http_requests_total{endpoint=\"" + key.first + "\",status=\"" + std::to_string(key.second)
            + "\"} " + std::to_string(count) + "\n";
    }
    out += "# HELP melodex_refusals_total Connections and requests turned away or cut by the limits, by reason.\n"
           "# TYPE melodex_refusals_total counter\n";
    for (const auto& [reason, count] : m_refusals)
        out += "melodex_refusals_total{reason=\"" + reason + "\"} " + std::to_string(count) + "\n";
    out += "# HELP melodex_identifications_total Recordings posted for identification, by outcome.\n"
           "# TYPE melodex_identifications_total counter\n";
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        out += std::string("melodex_identifications_total{outcome=\"") + OUTCOME_NAMES[i] + "\"} "
            + std::to_string(m_outcomes[i]) + "\n";
    }
    out += "# HELP melodex_identification_seconds Time from a whole recording to its answer.\n"
           "# TYPE melodex_identification_seconds histogram\n";
    // Stored buckets of 2, 0 and 1 are written as 2, 2 and 3, since each `le` line includes all
    // faster recordings.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < LATENCY_BUCKETS.size(); ++i) {
        cumulative += m_buckets[i];
        out += "melodex_identification_seconds_bucket{le=\"" + number(LATENCY_BUCKETS[i]) + "\"} "
            + std::to_string(cumulative) + "\n";
    }
    out += "melodex_identification_seconds_bucket{le=\"+Inf\"} " + std::to_string(m_identifications) + "\n";
    out += "melodex_identification_seconds_sum " + number(m_latencySum) + "\n";
    out += "melodex_identification_seconds_count " + std::to_string(m_identifications) + "\n";
    return out;
}

} // namespace idserver
