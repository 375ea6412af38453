#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

// Stored form of a song's landmarks: ordered by frame, each one a varint of
// the frame step followed by the hash in three bytes. A typical landmark
// takes four bytes.
class FingerprintCodec {
public:
    static std::vector<uint8_t> encode(std::vector<Landmark> landmarks);
    // Returns false (and leaves `out` empty) when the bytes are damaged.
    static bool decode(const uint8_t* data, size_t size, std::vector<Landmark>& out);
};

} // namespace idserver
