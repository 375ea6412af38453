/*
 * Draws anti-aliased shapes into a grid of RGBA pixels. A shape is a function that tells whether a
 * point lies inside it; the functions in shape build these and combine them into new ones, holding
 * copies of their arguments. fillShape samples such a function to find how much of each pixel it
 * covers, and blend, which the other drawing methods also end in, lays the colour over what is
 * there. Later drawing therefore covers earlier drawing, and blend drops pixels outside the
 * canvas.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace artgen {

namespace {

// Sub-pixel samples per axis when measuring how much of a pixel a shape covers.
constexpr int SAMPLES = 5;

// Rounds before clamping, so small floating-point errors cannot wrap a value round past 0 or 255.
std::uint8_t channel(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

// Alpha is mixed like the colours; t = 0 gives a and t = 1 gives b.
Rgba mix(Rgba a, Rgba b, double t)
{
    auto lerp = [t](std::uint8_t from, std::uint8_t to) { return channel(from + (to - from) * t); };
    return Rgba { lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a) };
}

Canvas::Canvas(int width, int height, Rgba fill)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<std::size_t>(width) * height, fill)
{
}

// Source-over blending with colours not premultiplied by alpha. Opaque red at coverage 0.5 over
// opaque white: srcA is 0.5, outA is 1, green and blue become 255 * 0.5 = 127.5, rounded to 128,
// and red stays 255.
void Canvas::blend(int x, int y, Rgba colour, double coverage)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage <= 0)
        return;
    Rgba& dst = m_pixels[index(x, y)];
    double srcA = colour.a / 255.0 * std::min(coverage, 1.0);
    double dstA = dst.a / 255.0;
    double outA = srcA + dstA * (1 - srcA);
    // Both layers are fully transparent here, and the division by outA below would be by zero.
    if (outA <= 0) {
        dst = Rgba { 0, 0, 0, 0 };
        return;
    }
    auto over = [&](std::uint8_t s, std::uint8_t d) { return channel((s * srcA + d * dstA * (1 - srcA)) / outA); };
    dst = Rgba { over(colour.r, dst.r), over(colour.g, dst.g), over(colour.b, dst.b), channel(outA * 255) };
}

// right and bottom are exclusive. The loops are clipped first, so a large rectangle costs no more
// than the canvas.
void Canvas::fillRect(int left, int top, int right, int bottom, Rgba colour)
{
    for (int y = std::max(top, 0); y < std::min(bottom, m_height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, m_width); ++x)
            blend(x, y, colour, 1);
}

void Canvas::fillShape(const Box& bounds, const Inside& inside, Rgba colour)
{
    // Rounding outwards keeps pixels the box only partly covers: a left edge of 2.3 starts at
    // column 2. Parts of the shape outside bounds may be cut off, so the box must enclose it.
    int x0 = std::max(0, static_cast<int>(std::floor(bounds.left)));
    int y0 = std::max(0, static_cast<int>(std::floor(bounds.top)));
    int x1 = std::min(m_width, static_cast<int>(std::ceil(bounds.right)));
    int y1 = std::min(m_height, static_cast<int>(std::ceil(bounds.bottom)));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            int hits = 0;
            // The samples sit at the centres of a 5 x 5 grid, at 0.1, 0.3, 0.5, 0.7 and 0.9 of the
            // pixel. With 10 of the 25 inside, the coverage is 0.4.
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx)
                    hits += inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
            blend(x, y, colour, static_cast<double>(hits) / (SAMPLES * SAMPLES));
        }
    }
}

void Canvas::fillVerticalGradient(const Box& box, Rgba top, Rgba bottom)
{
    int y0 = static_cast<int>(box.top), y1 = static_cast<int>(box.bottom);
    for (int y = y0; y < y1; ++y) {
        // Dividing by one less than the row count lets the last row reach bottom exactly: three
        // rows get t = 0, 0.5 and 1. A single row takes top.
        double t = y1 - y0 > 1 ? static_cast<double>(y - y0) / (y1 - y0 - 1) : 0;
        fillRect(static_cast<int>(box.left), y, static_cast<int>(box.right), y + 1, mix(top, bottom, t));
    }
}

void Canvas::draw(const Canvas& other, int x, int y)
{
    for (int oy = 0; oy < other.height(); ++oy)
        for (int ox = 0; ox < other.width(); ++ox) {
            Rgba c = other.at(ox, oy);
            // The pixel's alpha goes in as coverage and the colour as opaque, so alpha counts
            // once.
            blend(x + ox, y + oy, Rgba { c.r, c.g, c.b, 255 }, c.a / 255.0);
        }
}

namespace shape {

Inside roundedRect(const Box& box, double radius)
{
    return [box, radius](double x, double y) {
        if (x < box.left || x >= box.right || y < box.top || y >= box.bottom)
            return false;
        // dx and dy tell how far the point lies beyond the corner centres, and are 0 along the
        // straight parts. For a box from 0 to 10 with radius 3, (1, 1) gives 4 + 4 = 8, within 9
        // and inside; (0.5, 0.5) gives 12.5 and is outside.
        double dx = std::max({ box.left + radius - x, x - (box.right - radius), 0.0 });
        double dy = std::max({ box.top + radius - y, y - (box.bottom - radius), 0.0 });
        return dx * dx + dy * dy <= radius * radius;
    };
}

Inside circle(double cx, double cy, double radius)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

Inside ring(double cx, double cy, double outerRadius, double innerRadius)
{
    return subtract(circle(cx, cy, outerRadius), circle(cx, cy, innerRadius));
}

Inside ellipse(double cx, double cy, double rx, double ry, double angle)
{
    // Turning the point back by angle lines it up with the ellipse's own axes, where dividing by
    // the radii leaves a unit circle to test. Neither radius may be 0.
    double c = std::cos(angle), s = std::sin(angle);
    return [=](double x, double y) {
        double u = ((x - cx) * c + (y - cy) * s) / rx;
        double v = (-(x - cx) * s + (y - cy) * c) / ry;
        return u * u + v * v <= 1;
    };
}

Inside capsule(double x0, double y0, double x1, double y1, double halfWidth)
{
    return [=](double x, double y) {
        double dx = x1 - x0, dy = y1 - y0;
        double lengthSquared = dx * dx + dy * dy;
        // t is the place on the segment nearest the point. From (0, 0) to (10, 0), the point (12,
        // 0) gives 1.2, clamped to 1, so its distance is 2 from the end; the clamp is what rounds
        // the ends. A segment of no length becomes a circle.
        double t = lengthSquared > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / lengthSquared, 0.0, 1.0) : 0;
        double px = x0 + t * dx - x, py = y0 + t * dy - y;
        return px * px + py * py <= halfWidth * halfWidth;
    };
}

// The corners must go round the outline in order, in either direction. A point inside lies on the
// same side of every edge, so the cross products never differ in sign; one on an edge gives 0 and
// counts as inside.
Inside convex(std::vector<std::pair<double, double>> corners)
{
    return [corners = std::move(corners)](double x, double y) {
        bool anyPositive = false, anyNegative = false;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            auto [ax, ay] = corners[i];
            auto [bx, by] = corners[(i + 1) % corners.size()];
            double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
            anyPositive |= cross > 0;
            anyNegative |= cross < 0;
        }
        return !(anyPositive && anyNegative);
    };
}

// Angles are in radians, with toAngle not below fromAngle. atan2 answers within -pi to pi, so an
// arc from 3 to 4 needs the shift: a point at -2.5 becomes about 3.78 and is inside.
Inside arc(double cx, double cy, double radius, double halfWidth, double fromAngle, double toAngle)
{
    Inside band = [=](double x, double y) {
        double distance = std::hypot(x - cx, y - cy);
        if (std::abs(distance - radius) > halfWidth)
            return false;
        double angle = std::atan2(y - cy, x - cx);
        // Bring the angle into the range that starts at fromAngle.
        while (angle < fromAngle)
            angle += 2 * std::numbers::pi;
        while (angle >= fromAngle + 2 * std::numbers::pi)
            angle -= 2 * std::numbers::pi;
        return angle <= toAngle;
    };
    // A circle at each end of the middle line rounds the ends of the band.
    Inside startCap = circle(cx + radius * std::cos(fromAngle), cy + radius * std::sin(fromAngle), halfWidth);
    Inside endCap = circle(cx + radius * std::cos(toAngle), cy + radius * std::sin(toAngle), halfWidth);
    return unite(unite(band, startCap), endCap);
}

Inside unite(Inside a, Inside b)
{
    return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) || b(x, y); };
}

// Points on the edge of b are taken out too, since b counts them as its own.
Inside subtract(Inside a, Inside b)
{
    return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) && !b(x, y); };
}

} // namespace shape

} // namespace artgen
