#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace idserver::test {

// White noise (Gaussian, fixed seed) mixed in at `snrDb` relative to the
// signal's mean power.
std::vector<float> withNoise(const std::vector<float>& signal, double snrDb, uint32_t seed);
// `seconds` of `samples` from `start` seconds on (8 kHz).
std::vector<float> excerpt(const std::vector<float>& samples, double start, double seconds);
// A crude small-speaker / phone band: first-order high-pass at 300 Hz and
// low-pass at 3400 Hz.
std::vector<float> bandLimited(const std::vector<float>& samples);

// Reads a reply the way the phone client does: the element text starts four
// bytes after the first zero byte and runs to the next zero; each value lies
// between the first opening and the first closing tag. Elements without
// both tags are absent from the map.
std::map<std::string, std::string> parseReplyLikeClient(const std::string& body);

// A fresh empty folder under the system's temporary folder.
std::string temporaryFolder(const std::string& name);

} // namespace idserver::test
