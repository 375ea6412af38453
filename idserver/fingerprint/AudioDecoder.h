#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace idserver {

// Decodes an audio file (WAV, FLAC, Ogg, MP3 and whatever else libsndfile
// reads, and tracker modules through libopenmpt) to mono at SAMPLE_RATE.
class AudioDecoder {
public:
    // A song longer than this is cut here: a looping module or a broken
    // length field must not fill the memory.
    static constexpr double DEFAULT_MAX_SECONDS = 30 * 60;

    // On failure `error` says why in words (for the log line naming the file).
    static Result decodeFile(const std::string& path, std::vector<float>& samples, std::string& error,
                             double maxSeconds = DEFAULT_MAX_SECONDS);
    // The same samples handed to `consume` a block at a time, so that a
    // file of any length is never in memory whole (the indexer streams each
    // file through the fingerprinter).
    using Consumer = std::function<void(const float* samples, size_t count)>;
    static Result streamFile(const std::string& path, const Consumer& consume, std::string& error,
                             double maxSeconds = DEFAULT_MAX_SECONDS);
    // The file as someone would listen to it: at its own rate (a module at
    // LISTENING_RATE) with its channels interleaved, at most two.
    static constexpr int LISTENING_RATE = 44100;
    static Result decodeForListening(const std::string& path, std::vector<float>& interleaved, int& rate, int& channels,
                                     std::string& error, double maxSeconds);
    // Tracker modules (.mod, .xm, .it, .s3m ...), known by their name.
    static bool isModuleName(const std::string& path);

private:
    static Result streamModule(const std::string& path, const Consumer& consume, std::string& error, double maxSeconds);
};

} // namespace idserver
