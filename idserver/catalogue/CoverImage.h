#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace idserver {

// Cover pictures, always JPEG. The phone reads at most 100000 bytes of a
// reply, so pictures are kept under MAX_BYTES, shrunk when needed.
class CoverImage {
public:
    static constexpr size_t MAX_BYTES = 90000;

    static bool isJpeg(const std::vector<uint8_t>& bytes);
    // RGB rows, top first, 3 bytes per pixel; empty on failure.
    static std::vector<uint8_t> encode(int width, int height, const std::vector<uint8_t>& rgb, int quality);
    // The picture itself when it is a JPEG small enough; a smaller re-encoding
    // when it is too big; nothing when it is not a readable JPEG.
    static std::vector<uint8_t> fitForClient(const std::vector<uint8_t>& jpeg);
};

} // namespace idserver
