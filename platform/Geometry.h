#pragma once

#include <algorithm>
#include <cstdint>

namespace platform {

// A rectangle in pixels; right and bottom are exclusive, as on the phone.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    Rect intersected(const Rect& other) const
    {
        return { std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                 std::min(bottom, other.bottom) };
    }
    bool operator==(const Rect&) const = default;
};

// Colours are 0x00RRGGBB, which is also the pixel format of every bitmap.
using Color = uint32_t;

constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return (Color(r) << 16) | (Color(g) << 8) | Color(b);
}
constexpr uint8_t redOf(Color c)
{
    return uint8_t(c >> 16);
}
constexpr uint8_t greenOf(Color c)
{
    return uint8_t(c >> 8);
}
constexpr uint8_t blueOf(Color c)
{
    return uint8_t(c);
}

} // namespace platform
