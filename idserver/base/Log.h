#pragma once

#include <string>

namespace idserver {

// Writes one line "Class::operation: text" to standard error. Lines from
// different threads never interleave; the sink can be redirected for tests.
void logLine(const std::string& where, const std::string& text);

// Tests capture lines instead of printing them; an empty function restores stderr.
using LogSink = void (*)(const std::string& line);
void setLogSink(LogSink sink);

} // namespace idserver
