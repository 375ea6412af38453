#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Result.h"

namespace idserver {

// Reads a request body that holds a WAV image and returns mono samples at
// SAMPLE_RATE. Besides ordinary PCM WAV files it accepts the phone client's
// image, whose header is a fixed template with three oddities: the RIFF size
// is stored most-significant byte first, the bits-per-sample field says 1
// although samples are 16-bit, and the data chunk size is 0. The RIFF size is
// therefore never trusted, the sample width comes from the block align when
// the bits field disagrees with it, and a data chunk of size 0 (or one that
// claims more than is there) runs to the end of the body.
class WavImageReader {
public:
    static constexpr double MIN_SECONDS = 2.0;
    static constexpr double MAX_SECONDS = 30.0;

    static Result read(const uint8_t* data, size_t size, std::vector<float>& samples);
};

} // namespace idserver
