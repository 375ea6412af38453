#pragma once

#include "platform/Geometry.h"

#include <cstdint>
#include <vector>

namespace platform {

// A 32-bit device-compatible bitmap held in memory, one Color per pixel,
// rows top to bottom.
class Bitmap {
public:
    Bitmap(int32_t width, int32_t height, Color fill = 0);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    Rect bounds() const { return { 0, 0, m_width, m_height }; }

    Color pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y) * size_t(m_width) + size_t(x)]; }
    void setPixel(int32_t x, int32_t y, Color c) { m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = c; }
    Color* row(int32_t y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const Color* row(int32_t y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }

    // Grows or shrinks the bitmap; what stays inside keeps its pixels.
    void resize(int32_t width, int32_t height, Color fill = 0);

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<Color> m_pixels;
};

} // namespace platform
