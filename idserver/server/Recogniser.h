#pragma once

#include <string>

#include "match/Identifier.h"
#include "server/ServerMetrics.h"

namespace idserver {

// What became of one posted recording.
struct Recognition {
    unsigned status = 200; // 200, or the HTTP status of a refusal (400, 413, 415, 503)
    std::string refusal;   // why, when the status is not 200
    Identification found;
    bool heardNothing = false; // no match, and the recording is silent or nearly
};

// Reads a posted recording (the phone's WAV image or a WAV file) and
// identifies it, for every endpoint that takes one: writes one log line
// under `where` with `who` asked, the match and the latency, and counts the
// outcome in `metrics` (when given).
class Recogniser {
public:
    static Recognition run(const Identifier& identifier, ServerMetrics* metrics, const std::string& body,
                           const char* where, const std::string& who);
};

} // namespace idserver
