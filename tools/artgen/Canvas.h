// An RGBA picture in memory with the few drawing operations the artwork needs.
// Shapes are given as inside-tests and anti-aliased by counting sub-pixel
// samples, so every edge is smooth and every result is exactly repeatable.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace artgen {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(int r, int g, int b)
{
    return Rgba { static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255 };
}

// Blends a over b: t = 0 gives a, t = 1 gives b (alpha included).
Rgba mix(Rgba a, Rgba b, double t);

struct Box {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
    double centreX() const { return (left + right) / 2; }
    double centreY() const { return (top + bottom) / 2; }
    Box inset(double by) const { return { left + by, top + by, right - by, bottom - by }; }
};

// Answers whether the point (x, y), in pixel units, lies inside a shape.
using Inside = std::function<bool(double x, double y)>;

class Canvas {
public:
    Canvas(int width, int height, Rgba fill);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Box area() const { return Box { 0, 0, double(m_width), double(m_height) }; }
    Rgba at(int x, int y) const { return m_pixels[index(x, y)]; }
    const std::vector<Rgba>& pixels() const { return m_pixels; }

    // Lays colour over the pixel with the given coverage (0..1).
    void blend(int x, int y, Rgba colour, double coverage);
    void fillRect(int left, int top, int right, int bottom, Rgba colour);
    // Fills the part of the shape within the bounds, anti-aliased.
    void fillShape(const Box& bounds, const Inside& inside, Rgba colour);
    // Fills the box with a vertical gradient from top colour to bottom colour.
    void fillVerticalGradient(const Box& box, Rgba top, Rgba bottom);
    // Copies another canvas with its top-left corner at (x, y), blending its alpha.
    void draw(const Canvas& other, int x, int y);

private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * m_width + x; }

    int m_width;
    int m_height;
    std::vector<Rgba> m_pixels;
};

// Inside-tests for the shapes the pictures are built from.
namespace shape {
Inside roundedRect(const Box& box, double radius);
Inside circle(double cx, double cy, double radius);
Inside ring(double cx, double cy, double outerRadius, double innerRadius);
// An ellipse with radii rx, ry turned by angle (radians) about its centre.
Inside ellipse(double cx, double cy, double rx, double ry, double angle);
// A thick line with round ends.
Inside capsule(double x0, double y0, double x1, double y1, double halfWidth);
// A convex polygon given by its corners in order.
Inside convex(std::vector<std::pair<double, double>> corners);
// A band of the ring between two angles (radians, 0 = right, growing clockwise
// on screen), with round ends: the arcs of a sound wave.
Inside arc(double cx, double cy, double radius, double halfWidth, double fromAngle, double toAngle);
Inside unite(Inside a, Inside b);
Inside subtract(Inside a, Inside b);
} // namespace shape

} // namespace artgen
