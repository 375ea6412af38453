/*
 * Draws the shared elements straight onto a canvas supplied by the caller, later shapes covering
 * earlier ones, so the order of the calls decides what is seen. The emblem takes its proportions
 * from its radius and is reused by the banner, which fits its title into the space left beside it.
 * Labels and items take their text size from the caller, so that a group of them can share one
 * size. Items that are not highlighted paint no background and rely on the canvas being white
 * already.
 */
#include "Looks.h"

#include "Palette.h"

#include <algorithm>
#include <numbers>

namespace artgen {

namespace {

constexpr int BANNER_TEXT_SIZE = 24;

// Two beamed quavers centred on (cx, cy), sized for a disc of radius s.
void drawNote(Canvas& canvas, double cx, double cy, double s, Rgba colour)
{
    struct Head {
        double x, y, stemTop;
    };
    const Head heads[]
        = { { cx - 0.30 * s, cy + 0.36 * s, cy - 0.40 * s }, { cx + 0.32 * s, cy + 0.22 * s, cy - 0.54 * s } };
    // The floor of 1.2 pixels takes over when s is below about 13.3, so stems stay visible in
    // small emblems.
    double stemWidth = std::max(0.09 * s, 1.2);
    double beam = 0.2 * s;
    Box bounds { cx - s, cy - s, cx + s, cy + s };
    for (const Head& head : heads) {
        canvas.fillShape(bounds, shape::ellipse(head.x, head.y, 0.22 * s, 0.155 * s, -0.4), colour);
        // The stem's right edge lies just inside the head's half-width of 0.22 s, so the two
        // shapes overlap without a gap.
        double stemRight = head.x + 0.2 * s;
        canvas.fillShape(bounds,
                         shape::convex({ { stemRight - stemWidth, head.stemTop },
                                         { stemRight, head.stemTop },
                                         { stemRight, head.y },
                                         { stemRight - stemWidth, head.y } }),
                         colour);
    }
    // The beam runs from the left edge of the first stem to the right edge of the second and
    // follows their different tops, which gives it its slant.
    double left = heads[0].x + 0.2 * s - stemWidth, right = heads[1].x + 0.2 * s;
    canvas.fillShape(bounds,
                     shape::convex({ { left, heads[0].stemTop },
                                     { right, heads[1].stemTop },
                                     { right, heads[1].stemTop + beam },
                                     { left, heads[0].stemTop + beam } }),
                     colour);
}

} // namespace

void drawEmblem(Canvas& canvas, double cx, double cy, double radius, const EmblemColours& colours)
{
    double disc = radius * 0.64;
    // The extra pixel leaves room for the minimum wave thickness. At radius 8 the outer wave
    // reaches 7.52 + 0.8 = 8.32, which bounds of exactly the radius would cut off.
    Box bounds { cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1 };
    canvas.fillShape(bounds, shape::circle(cx, cy, disc), colours.disc);
    drawNote(canvas, cx, cy, disc * 0.95, colours.note);
    double halfWidth = std::max(radius * 0.05, 0.8);
    constexpr double SPREAD = 0.62, PI = std::numbers::pi;
    // At ordinary sizes the waves cover 0.73 to 0.83 and 0.89 to 0.99 of the radius, which keeps
    // them apart from each other and from the disc, which ends at 0.64.
    for (double r : { radius * 0.78, radius * 0.94 }) {
        canvas.fillShape(bounds, shape::arc(cx, cy, r, halfWidth, -SPREAD, SPREAD), colours.waves);
        canvas.fillShape(bounds, shape::arc(cx, cy, r, halfWidth, PI - SPREAD, PI + SPREAD), colours.waves);
    }
}

EmblemColours emblemOnBar()
{
    return { colour::WHITE, colour::BAR, colour::WHITE };
}

EmblemColours emblemOnWhite()
{
    return { colour::BAR, colour::WHITE, colour::BAR };
}

void drawBanner(Canvas& canvas, const Typesetter& type, const std::string& title)
{
    int w = canvas.width(), h = canvas.height();
    canvas.fillRect(0, 0, w, h, colour::BAR);
    canvas.fillRect(0, h - 2, w, h, colour::BAR_DARK);
    // Banners are centred on displays 240 or 320 pixels wide: the emblem and
    // the wording stay inside the middle 240 columns, which both show.
    double visibleLeft = std::max(0, (w - 240) / 2);
    double visibleRight = std::min(double(w), visibleLeft + 240);
    double emblemRadius = (h - 6) / 2.0;
    drawEmblem(canvas, visibleLeft + 8 + emblemRadius, (h - 2) / 2.0, emblemRadius, emblemOnBar());
    Box beside { visibleLeft + 16 + 2 * emblemRadius, 0, visibleRight - 8, h - 2.0 };
    TextStyle style { Weight::BOLD, BANNER_TEXT_SIZE, colour::WHITE };
    // Fitted to the narrower space beside the emblem, so the size suits either placement below. It
    // must be set before measuring, because the centring test needs the width that will be drawn.
    style.size = type.fittingSize({ title }, style, int(beside.width()));
    // Centred on the whole bar when that leaves the emblem clear, else centred beside it.
    double halfWidth = type.measure(title, style) / 2.0;
    // On a 320 by 46 bar the free space is 96 to 272 and the middle is 160, so a title up to 128
    // pixels wide is centred on the bar; a wider one is centred on 184 instead.
    bool centredClear = w / 2.0 - halfWidth >= beside.left && w / 2.0 + halfWidth <= beside.right;
    Box box = centredClear ? Box { 0, 0, double(w), h - 2.0 } : beside;
    type.drawInBox(canvas, title, box, style, Align::CENTRE);
}

void drawSoftKey(Canvas& canvas, const Typesetter& type, const std::string& text, int textSize)
{
    canvas.fillRect(0, 0, canvas.width(), canvas.height(), colour::BAR);
    type.drawInBox(canvas, text, canvas.area(), TextStyle { Weight::BOLD, textSize, colour::WHITE }, Align::CENTRE);
}

void drawLinkItem(Canvas& canvas, const Typesetter& type, const std::string& text, bool highlighted, int textSize)
{
    int w = canvas.width(), h = canvas.height();
    Rgba ink = colour::LINK;
    if (highlighted) {
        canvas.fillRect(0, 0, w, h, colour::BLACK);
        // Leaves one pixel of the black fill showing on all four sides as the border.
        canvas.fillRect(1, 1, w - 1, h - 1, colour::ORANGE);
        ink = colour::BLACK;
    }
    Box box { double(LINK_PADDING), 0, double(w - LINK_PADDING), double(h) };
    type.drawInBox(canvas, text, box, TextStyle { Weight::BOLD, textSize, ink }, Align::LEFT);
}

void drawMenuItem(Canvas& canvas, const Typesetter& type, const std::string& text, bool highlighted, int textSize)
{
    Box box = canvas.area();
    if (highlighted) {
        // The inner box is 2 pixels further in and its radius 2 smaller, so the border keeps an
        // even thickness around the corners.
        canvas.fillShape(box, shape::roundedRect(box.inset(1), 9), colour::INK);
        canvas.fillShape(box, shape::roundedRect(box.inset(3), 7), colour::HIGHLIGHT);
        double cy = box.centreY();
        canvas.fillShape(box, shape::convex({ { 10, cy - 6 }, { 18, cy }, { 10, cy + 6 } }), colour::INK);
    }
    type.drawInBox(canvas, text, box, TextStyle { Weight::BOLD, textSize, colour::INK }, Align::CENTRE);
}

} // namespace artgen
