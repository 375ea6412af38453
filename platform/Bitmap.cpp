/*
 * Builds a bitmap, counting negative sizes as 0, and resizes one through a fresh copy.
 */
#include "platform/Bitmap.h"

namespace platform {

Bitmap::Bitmap(int32_t width, int32_t height, Color fill)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_pixels(size_t(m_width) * size_t(m_height), fill)
{
}

void Bitmap::resize(int32_t width, int32_t height, Color fill)
{
    // Rows change length with the width, so each kept pixel needs a new index.
    Bitmap resized(width, height, fill);
    for (int32_t y = 0; y < std::min(m_height, resized.m_height); ++y)
        for (int32_t x = 0; x < std::min(m_width, resized.m_width); ++x)
            resized.setPixel(x, y, pixel(x, y));
    *this = std::move(resized);
}

} // namespace platform
