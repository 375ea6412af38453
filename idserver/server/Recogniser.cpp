/*
 * Takes one posted recording from raw bytes to an answer: the body is decoded into samples, the
 * samples go to the identifier, and the outcome leaves as a Recognition, a log line and a count.
 * There are three ways out, for a body that cannot be decoded, a failed identification and a
 * finished one, and each counts and logs before it returns.
 */
#include "server/Recogniser.h"

#include "match/FalseAnswerModel.h"

#include <chrono>
#include <cstdio>

#include "base/Log.h"
#include "fingerprint/ClipLevel.h"
#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageReader.h"

namespace idserver {

Recognition Recogniser::run(const Identifier& identifier, ServerMetrics* metrics, const std::string& body,
                            const char* where, const std::string& who)
{
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the latency right when the system time is changed meanwhile. The body
    // is already whole here, so upload time is not included.
    Clock::time_point start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto latency = [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds() * 1000);
        return std::string(" latency_ms=") + text;
    };
    auto count = [&](ServerMetrics::Outcome outcome) {
        if (metrics)
            metrics->countIdentification(outcome, seconds());
    };
    Recognition out;
    std::vector<float> samples;
    Result read = WavImageReader::read(reinterpret_cast<const uint8_t*>(body.data()), body.size(), samples);
    if (read != RESULT_OK) {
        count(ServerMetrics::Outcome::REFUSED);
        logLine(where, who + " rejected=" + resultName(read) + latency());
        // Any read error other than too long or unsupported becomes 400.
        out.status = read == RESULT_TOO_LONG ? 413 : read == RESULT_UNSUPPORTED ? 415 : 400;
        out.refusal = std::string("recording refused: ") + resultName(read);
        return out;
    }
    out.found = identifier.identify(samples);
    // Tested before `matched`, so that a failed lookup is not answered or counted as a song
    // without a match.
    if (out.found.failed) {
        count(ServerMetrics::Outcome::UNAVAILABLE);
        logLine(where, who + " unavailable=catalogue" + latency());
        out.status = 503;
        out.refusal = "catalogue unavailable, try again";
        return out;
    }
    const Identification& found = out.found;
    count(found.matched ? ServerMetrics::Outcome::MATCH : ServerMetrics::Outcome::NO_MATCH);
    // The samples are examined only when there is no match; a quiet recording that was recognised
    // keeps false.
    out.heardNothing = !found.matched && ClipLevel::heardNothing(samples, SAMPLE_RATE);
    std::string match = found.matched
        ? "id=" + std::to_string(found.song.id) + " \"" + found.song.title + "\" by \"" + found.song.artist + "\""
        : out.heardNothing ? "none heard=nothing"
                           : "none";
    logLine(where,
            who + " match=" + match + " score=" + std::to_string(found.score)
                + " confirmation=" + std::to_string(found.confirmation) + " false_answers=\""
                + FalseAnswerModel::describe(found.expectedFalseAnswers) + "\"" + latency());
    return out;
}

} // namespace idserver
