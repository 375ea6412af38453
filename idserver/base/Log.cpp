/*
 * Writes log lines to standard error or to a replaceable sink, both guarded by one mutex, and
 * gives result codes their readable names.
 */
#include "base/Log.h"

#include <cstdio>
#include <mutex>

#include "base/Result.h"

namespace idserver {

namespace {
std::mutex logMutex;
LogSink logSink = nullptr;
} // namespace

void logLine(const std::string& where, const std::string& text)
{
    std::string line = where + ": " + text + "\n";
    std::lock_guard<std::mutex> lock(logMutex);
    if (logSink) {
        // The sink runs with the mutex held, so it must not call logLine or setLogSink, which
        // would lock it again.
        logSink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void setLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logSink = sink;
}

const char* resultName(Result result)
{
    switch (result) {
    case RESULT_OK:
        return "ok";
    case RESULT_NOT_AUDIO:
        return "not audio";
    case RESULT_TOO_SHORT:
        return "too short";
    case RESULT_TOO_LONG:
        return "too long";
    case RESULT_IO_ERROR:
        return "input/output error";
    case RESULT_NOT_FOUND:
        return "not found";
    case RESULT_BAD_ARGUMENT:
        return "bad argument";
    case RESULT_UNSUPPORTED:
        return "unsupported format";
    case RESULT_FULL:
        return "no room left to store";
    case RESULT_BUSY:
        return "locked by another writer";
    case RESULT_READ_ONLY:
        return "not writable";
    }
    // Reached by a value outside the enumeration, such as a number cast to Result. The texts are
    // literals, so the caller never frees them.
    return "unknown";
}

} // namespace idserver
