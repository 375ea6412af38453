#pragma once

#include <optional>
#include <string>

// Reads the owner identifier from the registry into appState.ownerId, or
// "2374" when the key or value is missing, unreadable or too long.
void loadSettings();

// Writes text as it is (it brings its own "\r\n") to the log file, when one
// is open, and to the standard output. Callable from any thread.
void logMessage(const char* text);

// Narrow (UTF-8) text to wide (UTF-16) text and back; none in, none out.
std::optional<std::u16string> toWide(const char* text);
std::optional<std::string> toNarrow(const char16_t* wide);

// Opens url in the browser and logs whether that worked.
void Hopgate(const char* url);
