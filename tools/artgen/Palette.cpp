#include "Palette.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace artgen {

namespace {

// Pairs of colours that meet at the edges of text and shapes; the table holds
// even steps between them so that anti-aliased edges keep their smoothness.
const std::pair<Rgba, Rgba> RAMPS[] = {
    { colour::WHITE, colour::BLACK },  { colour::WHITE, colour::BAR },    { colour::WHITE, colour::LINK },
    { colour::WHITE, colour::INK },    { colour::ORANGE, colour::BLACK }, { colour::HIGHLIGHT, colour::INK },
    { colour::BAR, colour::BAR_DARK }, { colour::WHITE, colour::SKY },    { colour::SKY, colour::BAR },
    { colour::WHITE, colour::ORANGE }, { colour::WHITE, colour::GREY },   { colour::BAR, colour::ORANGE },
};
constexpr int RAMP_STEPS = 8;
constexpr int CUBE_LEVELS[] = { 0, 64, 128, 192, 255 };

} // namespace

Palette::Palette()
{
    auto add = [this](Rgba c) {
        if (std::find(m_colours.begin(), m_colours.begin() + m_used, c) != m_colours.begin() + m_used)
            return;
        if (m_used == SIZE) {
            std::fprintf(stderr, "artgen: colour table overflows\n");
            std::abort();
        }
        m_colours[m_used++] = c;
    };
    for (const auto& [from, to] : RAMPS)
        for (int step = 0; step <= RAMP_STEPS; ++step)
            add(mix(from, to, static_cast<double>(step) / RAMP_STEPS));
    for (int r : CUBE_LEVELS)
        for (int g : CUBE_LEVELS)
            for (int b : CUBE_LEVELS)
                add(rgb(r, g, b));
    // Unused entries repeat black so that the table always has 256 colours.
    for (int i = m_used; i < SIZE; ++i)
        m_colours[i] = colour::BLACK;
}

std::uint8_t Palette::nearest(Rgba c)
{
    std::uint32_t key = (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
    if (auto found = m_cache.find(key); found != m_cache.end())
        return found->second;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < m_used; ++i) {
        long dr = c.r - m_colours[i].r, dg = c.g - m_colours[i].g, db = c.b - m_colours[i].b;
        // The eye is most sensitive to green and least to red differences here.
        long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    m_cache.emplace(key, static_cast<std::uint8_t>(best));
    return static_cast<std::uint8_t>(best);
}

std::vector<std::uint8_t> Palette::quantise(const Canvas& canvas)
{
    std::vector<std::uint8_t> indices;
    indices.reserve(canvas.pixels().size());
    for (Rgba c : canvas.pixels())
        indices.push_back(nearest(c));
    return indices;
}

} // namespace artgen
