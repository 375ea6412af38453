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
    // The picture scaled down to fit a square of `side` pixels, its aspect
    // kept, each new pixel the average of the area of the old ones it covers
    // (a box filter, which leaves no aliasing when shrinking). A picture
    // that already fits comes back as it is; nothing when it is not a
    // readable JPEG.
    static std::vector<uint8_t> fitWithin(const std::vector<uint8_t>& jpeg, int side);
    // RGB rows of a JPEG, at 1/scaleDenominator of its size (1, 2, 4 or 8);
    // false when libjpeg cannot read it.
    static bool decode(const std::vector<uint8_t>& jpeg, int& width, int& height, std::vector<uint8_t>& rgb,
                       unsigned scaleDenominator = 1);
    // Width and height of a JPEG from its header; false when it is not one.
    static bool size(const std::vector<uint8_t>& jpeg, int& width, int& height);
};

} // namespace idserver
