#pragma once

#include <string>
#include <vector>

#include "Result.h"

namespace idserver {

// Decodes an audio file (WAV, FLAC, Ogg, MP3 and whatever else libsndfile
// reads) to mono at SAMPLE_RATE.
class AudioDecoder {
public:
    // On failure `error` says why in words (for the log line naming the file).
    static Result decodeFile(const std::string& path, std::vector<float>& samples, std::string& error);
};

} // namespace idserver
