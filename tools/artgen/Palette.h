// The one colour table that every picture is stored with. It is fixed, so the
// same drawing always gives the same GIF, and it is built around the colours
// of the look: the colours themselves plus even steps between the pairs that
// meet at anti-aliased edges, filled up with a coarse colour cube for the rest.
#pragma once

#include "Canvas.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace artgen {

// The colours of the look, shared by the pictures and the colour table.
namespace colour {
constexpr Rgba WHITE = rgb(255, 255, 255);
constexpr Rgba BLACK = rgb(0, 0, 0);
constexpr Rgba BAR = rgb(0, 119, 192);       // soft-key bar and banners
constexpr Rgba BAR_DARK = rgb(0, 70, 120);   // shading under the banner text
constexpr Rgba SKY = rgb(214, 236, 250);     // pale backgrounds in pictures
constexpr Rgba LINK = rgb(0, 72, 180);       // link text
constexpr Rgba INK = rgb(34, 34, 51);        // ordinary dark text
constexpr Rgba ORANGE = rgb(255, 153, 0);    // highlighted link box
constexpr Rgba HIGHLIGHT = rgb(255, 252, 0); // highlighted menu item
constexpr Rgba GREY = rgb(150, 150, 160);
} // namespace colour

class Palette {
public:
    static constexpr int SIZE = 256;

    Palette();
    const std::array<Rgba, SIZE>& colours() const { return m_colours; }
    // Index of the nearest colour in the table, as seen by the eye.
    std::uint8_t nearest(Rgba colour);
    // The picture as indices into the table (alpha ignored).
    std::vector<std::uint8_t> quantise(const Canvas& canvas);

private:
    std::array<Rgba, SIZE> m_colours {};
    int m_used = 0;
    std::unordered_map<std::uint32_t, std::uint8_t> m_cache;
};

} // namespace artgen
