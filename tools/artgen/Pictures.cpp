/*
 * Describes the artwork as a catalogue of ids, sizes and paint functions, and draws a picture only
 * when it is passed to render. Sizes are looked up in the manifest while the catalogue is built,
 * so an id missing there stops the program before anything is painted. Related labels are measured
 * together first, and the common text size is stored in their paint functions. Those functions run
 * after the catalogue function has returned, so they hold copies of what they need. Many layouts
 * use fixed pixel positions and have to be revisited if the manifest's sizes change.
 */
#include "Pictures.h"

#include "Looks.h"
#include "Palette.h"
#include "resources/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace artgen {

namespace {

constexpr double TAU = 2 * std::numbers::pi;

// Sizes come from the manifest that names the pictures; artgen draws nothing it does not name.
const PictureResource& named(int id)
{
    for (const PictureResource& picture : MELODEX_PICTURES)
        if (picture.id == id)
            return picture;
    // There is no sensible size to fall back on, so an unknown id ends the run instead of yielding
    // a wrong picture.
    std::fprintf(stderr, "artgen: picture %d is not in the manifest\n", id);
    std::abort();
}

Picture sized(int id, Painter paint)
{
    return { id, named(id).width, named(id).height, std::move(paint) };
}

// Label families: every member is drawn at the size that fits the tightest one.
struct Label {
    int id;
    std::string text;
};

const std::vector<Label> SOFT_KEYS
    = { { IMG_SOFT_KEY_BACK, "back" },     { IMG_SOFT_KEY_NEW_ID, "new ID!" },    { IMG_SOFT_KEY_OPTIONS, "Options" },
        { IMG_SOFT_KEY_SELECT, "Select" }, { IMG_SOFT_KEY_SHARE_ID, "ShareID!" }, { IMG_SOFT_KEY_OK, "OK!" },
        { IMG_SOFT_KEY_EXIT, "Exit" } };

struct TwinLabel {
    int plainId;
    int highlightedId;
    std::string text;
};

const std::vector<TwinLabel> LINKS = { { IMG_LINK_RINGTONE, IMG_LINK_RINGTONE_HIGHLIGHTED, "Ringtone" },
                                       { IMG_LINK_FULL_SONG, IMG_LINK_FULL_SONG_HIGHLIGHTED, "Full song" },
                                       { IMG_LINK_WALLPAPER, IMG_LINK_WALLPAPER_HIGHLIGHTED, "Wallpaper" },
                                       { IMG_LINK_RECOMMEND, IMG_LINK_RECOMMEND_HIGHLIGHTED, "Recommend" },
                                       { IMG_LINK_SHARE_ID, IMG_LINK_SHARE_ID_HIGHLIGHTED, "Share ID" } };

const std::vector<TwinLabel> MENU = { { IMG_MENU_ID_SONG, IMG_MENU_ID_SONG_HIGHLIGHTED, "ID song!" },
                                      { IMG_MENU_MANAGE_IDS, IMG_MENU_MANAGE_IDS_HIGHLIGHTED, "manage IDs" },
                                      { IMG_MENU_HELP, IMG_MENU_HELP_HIGHLIGHTED, "help me out" },
                                      { IMG_MENU_EXIT, IMG_MENU_EXIT_HIGHLIGHTED, "exit" } };

int fittingSize(const Typesetter& type, const std::vector<std::pair<std::string, int>>& textsAndRoom, int largest)
{
    // Also the result when the list is empty.
    int size = largest;
    // Each text is tried from the largest size against its own room, and the smallest answer wins.
    // If three labels allow 15, 13 and 14, all of them are drawn at 13.
    for (const auto& [text, room] : textsAndRoom)
        size = std::min(size, type.fittingSize({ text }, TextStyle { Weight::BOLD, largest }, room));
    return size;
}

// The pictures, one function each.

void splash(Canvas& c, const Typesetter& type)
{
    Box card = c.area();
    c.fillShape(card, shape::roundedRect(card, 14), colour::BAR);
    c.fillShape(card, shape::roundedRect(Box { 0, 110, card.right, card.bottom }, 14), colour::BAR_DARK);
    // Squares off the upper corners of the dark panel. They are rounded with radius 14 from row
    // 110, so filling down to row 124 covers them, while the card's lower corners stay round.
    c.fillRect(0, 110, c.width(), 124, colour::BAR_DARK);
    drawEmblem(c, 120, 56, 50, emblemOnBar());
    type.drawInBox(c, "Melodex", Box { 0, 110, 240, 142 }, TextStyle { Weight::BOLD, 30, colour::WHITE },
                   Align::CENTRE);
    type.drawInBox(c, "hear it - name it", Box { 0, 140, 240, 156 }, TextStyle { Weight::REGULAR, 12, colour::SKY },
                   Align::CENTRE);
}

void productBanner(Canvas& c, const Typesetter& type)
{
    drawBanner(c, type, "Melodex");
}

void logoBadge(Canvas& c, const Typesetter& type)
{
    drawEmblem(c, 36.5, 19, 18, emblemOnWhite());
    TextStyle style { Weight::BOLD, 13, colour::BAR };
    // 69 leaves 2 pixels free on either side of the 73-pixel text box.
    style.size = type.fittingSize({ "Melodex" }, style, 69);
    type.drawInBox(c, "Melodex", Box { 0, 37, 73, 50 }, style, Align::CENTRE);
}

void loudspeaker(Canvas& c, double left, double top)
{
    Box body { left, top, left + 58, top + 100 };
    c.fillShape(body, shape::roundedRect(body, 7), colour::INK);
    double cx = body.centreX();
    // The cones are built from the outside in, each smaller shape painted over the larger one, so
    // these calls cannot be reordered.
    c.fillShape(body, shape::circle(cx, top + 28, 13), colour::GREY);
    c.fillShape(body, shape::circle(cx, top + 28, 6), colour::INK);
    c.fillShape(body, shape::circle(cx, top + 68, 24), colour::GREY);
    c.fillShape(body, shape::ring(cx, top + 68, 18, 16), colour::INK);
    c.fillShape(body, shape::circle(cx, top + 68, 8), colour::INK);
    Box waves { body.right, top, body.right + 50, body.bottom };
    // The arcs share a centre 4 pixels inside the cabinet. The largest reaches 38 + 2.6 - 4 = 36.6
    // pixels beyond its edge, within the 50 allowed; with the cabinet at x = 14 that is 108.6,
    // clear of the listening text starting at 120.
    for (double r : { 14.0, 26.0, 38.0 })
        c.fillShape(waves, shape::arc(body.right - 4, top + 50, r, 2.6, -0.6, 0.6), colour::BAR);
}

void listenPrompt(Canvas& c, const Typesetter& type)
{
    loudspeaker(c, 14, 25);
    type.drawWrapped(c, "Hold your phone close to the music", Box { 120, 10, 234, 140 },
                     TextStyle { Weight::BOLD, 17, colour::INK }, Align::CENTRE);
}

// Both strips repeat every 320 pixels: every wave has a whole number of periods.
double waveHeight(double x)
{
    // The envelope varies between 0.2 and 1, and the two sine weights below add up to 1, so the
    // height never exceeds 24 pixels either way.
    double envelope = 0.6 + 0.4 * std::sin(TAU * 2 * x / 320);
    return 24 * envelope * (0.8 * std::sin(TAU * 9 * x / 320) + 0.2 * std::sin(TAU * 23 * x / 320));
}

void waveStrip(Canvas& c, const Typesetter&)
{
    double mid = c.height() / 2.0;
    Box all = c.area();
    // Taking absolute values on both sides mirrors the wave about the middle, giving a filled
    // silhouette. It is painted first so that the line drawn next lies on top.
    c.fillShape(
        all, [mid](double x, double y) { return std::abs(y - mid) <= std::abs(waveHeight(x)); }, colour::SKY);
    c.fillShape(
        all,
        [mid](double x, double y) {
            // The slope is estimated from two points half a pixel apart. Allowing only a fixed
            // vertical distance would make steep parts look thin, so the limit grows with the
            // slope: 1.6 on a flat stretch, about 5.1 at slope 3. That keeps the line roughly 3.2
            // pixels thick throughout.
            double slope = (waveHeight(x + 0.25) - waveHeight(x - 0.25)) / 0.5;
            return std::abs(y - (mid - waveHeight(x))) <= 1.6 * std::sqrt(1 + slope * slope);
        },
        colour::BAR);
}

void equaliserStrip(Canvas& c, const Typesetter&)
{
    // 32 bars at a pitch of 10 fill 320 pixels, the length after which the strip repeats.
    constexpr int BARS = 32, PITCH = 10, SEGMENT = 5, GAP = 2, MOST = 8;
    for (int i = 0; i < BARS; ++i) {
        // Both waves complete whole periods over the 32 bars, so the last bar leads back to the
        // first. The level stays between 0.1 and 1; bar 0 gets about 0.72, which rounds to 6 of
        // the 8 segments.
        double level = 0.55 + 0.25 * std::sin(TAU * 3 * i / BARS) + 0.2 * std::sin(TAU * 7 * i / BARS + 1);
        int segments = std::clamp(static_cast<int>(std::lround(level * MOST)), 1, MOST);
        for (int s = 0; s < segments; ++s) {
            // The middle tint has no name in the palette, but its parts 0, 192 and 255 are all
            // levels of the colour cube, so the table holds it exactly.
            Rgba tint = s < 4 ? colour::BAR : s < 6 ? rgb(0, 192, 255) : colour::ORANGE;
            // Segments stack upwards in steps of 7 pixels from 3 above the lower edge. The eighth
            // one ends 57 pixels above that edge, so the strip needs at least that height.
            int bottom = c.height() - 3 - s * (SEGMENT + GAP);
            c.fillRect(i * PITCH + 1, bottom - SEGMENT, i * PITCH + PITCH - 1, bottom, tint);
        }
    }
}

void caption(Canvas& c, const Typesetter& type, const std::string& text)
{
    TextStyle style { Weight::BOLD, 30, colour::BAR };
    style.size = type.fittingSize({ text }, style, c.width() - 8);
    type.drawInBox(c, text, c.area(), style, Align::CENTRE);
}

void cancelLabel(Canvas& c, const Typesetter& type)
{
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box, 6), colour::BAR);
    type.drawInBox(c, "Cancel", box, TextStyle { Weight::BOLD, 13, colour::WHITE }, Align::CENTRE);
}

void noMatch(Canvas& c, const Typesetter& type)
{
    c.fillShape(c.area(), shape::circle(48, 60, 34), colour::ORANGE);
    // This box is the square around the circle, 34 pixels each way from (48, 60), which centres
    // the question mark in it.
    type.drawInBox(c, "?", Box { 14, 26, 82, 94 }, TextStyle { Weight::BOLD, 44, colour::WHITE }, Align::CENTRE);
    type.drawInBox(c, "Sorry,", Box { 92, 14, 236, 42 }, TextStyle { Weight::BOLD, 20, colour::INK }, Align::CENTRE);
    type.drawInBox(c, "No Match", Box { 92, 44, 236, 76 }, TextStyle { Weight::BOLD, 24, colour::BAR }, Align::CENTRE);
    type.drawInBox(c, "Try Again!", Box { 92, 78, 236, 106 }, TextStyle { Weight::BOLD, 20, colour::INK },
                   Align::CENTRE);
}

void idProblem(Canvas& c, const Typesetter& type)
{
    type.drawInBox(c, "ID Problem", Box { 0, 2, 220, 32 }, TextStyle { Weight::BOLD, 22, colour::BAR }, Align::CENTRE);
    c.fillRect(30, 34, 190, 36, colour::BAR);
    type.drawWrapped(c, "Your phone was unable to identify the song. Please try again.", Box { 8, 40, 212, 98 },
                     TextStyle { Weight::REGULAR, 14, colour::INK }, Align::CENTRE);
}

void defaultAlbumArt(Canvas& c, const Typesetter&)
{
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box, 8), colour::GREY);
    c.fillShape(box, shape::roundedRect(box.inset(4), 5), colour::SKY);
    // The frame follows the canvas but the emblem does not: it is centred only on a square of 88
    // pixels.
    drawEmblem(c, 44, 44, 34, emblemOnWhite());
}

void linksHeading(Canvas& c, const Typesetter& type, int textSize)
{
    // Uses the same left padding as the link items, so the heading lines up with their text.
    Box box { double(LINK_PADDING), 0, double(c.width()), double(c.height()) };
    type.drawInBox(c, "get:", box, TextStyle { Weight::BOLD, textSize, colour::INK }, Align::LEFT);
}

void manageBanner(Canvas& c, const Typesetter& type)
{
    drawBanner(c, type, "Manage IDs");
}

void twoFiguresAndName(Canvas& c, const Typesetter& type)
{
    // The centres are 46 apart with radius 20, leaving a gap of 6, and their midpoint 78 is also
    // the middle of the 156-pixel name below.
    drawEmblem(c, 55, 21, 20, emblemOnWhite());
    drawEmblem(c, 101, 21, 20, emblemOnWhite());
    type.drawInBox(c, "Melodex", Box { 0, 42, 156, 62 }, TextStyle { Weight::BOLD, 18, colour::BAR }, Align::CENTRE);
}

void digitsFrame(Canvas& c, const Typesetter&)
{
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box, 9), colour::BLACK);
    c.fillShape(box, shape::roundedRect(box.inset(2), 7), colour::WHITE);
}

void successBanner(Canvas& c, const Typesetter& type)
{
    drawBanner(c, type, "ID Success!");
}

void helpBanner(Canvas& c, const Typesetter& type)
{
    drawBanner(c, type, "Help Me Out");
}

} // namespace

std::vector<Picture> pictureCatalogue(const Typesetter& type)
{
    std::vector<Picture> all = {
        sized(IMG_SPLASH, splash),
        sized(IMG_PRODUCT_BANNER, productBanner),
        sized(IMG_LISTEN_PROMPT, listenPrompt),
        sized(IMG_WAVE_STRIP, waveStrip),
        sized(IMG_EQUALISER_STRIP, equaliserStrip),
        sized(IMG_NO_MATCH, noMatch),
        sized(IMG_ID_PROBLEM, idProblem),
        sized(IMG_DEFAULT_ALBUM_ART, defaultAlbumArt),
        sized(IMG_MANAGE_BANNER, manageBanner),
        sized(IMG_SHARE_LOGO, twoFiguresAndName),
        sized(IMG_ENTRY_FRAME, digitsFrame),
        sized(IMG_SUCCESS_BANNER, successBanner),
        sized(IMG_HELP_BANNER, helpBanner),
        sized(IMG_LOGO_BADGE, logoBadge),
        sized(IMG_CAPTION_LISTENING, [](Canvas& c, const Typesetter& t) { caption(c, t, "Listening!"); }),
        sized(IMG_CANCEL_LABEL, cancelLabel),
        sized(IMG_CAPTION_ANALYZING, [](Canvas& c, const Typesetter& t) { caption(c, t, "Analyzing..."); }),
    };

    // Pairs each text of a family with the width it may take. The list is refilled for every
    // family, since sizes are shared within a family and not between them.
    std::vector<std::pair<std::string, int>> room;
    for (const Label& key : SOFT_KEYS)
        room.emplace_back(key.text, named(key.id).width - 6);
    // Must follow the loop over the whole family, as one long label can reduce the size for all.
    // The 6 pixels taken off above leave 3 on either side.
    int keySize = fittingSize(type, room, 15);
    for (const Label& key : SOFT_KEYS)
        all.push_back(
            sized(key.id, [key, keySize](Canvas& c, const Typesetter& t) { drawSoftKey(c, t, key.text, keySize); }));

    // Replaces the soft-key entries. The heading is measured along with the links so that it gets
    // the same text size.
    room = { { "get:", IMG_LINKS_HEADING_WIDTH - 2 * LINK_PADDING } };
    for (const TwinLabel& link : LINKS)
        room.emplace_back(link.text, named(link.plainId).width - 2 * LINK_PADDING);
    // Only the plain picture's width was measured, so a highlighted twin must not be narrower than
    // its plain one.
    int linkSize = fittingSize(type, room, 14);
    all.push_back(
        sized(IMG_LINKS_HEADING, [linkSize](Canvas& c, const Typesetter& t) { linksHeading(c, t, linkSize); }));
    // Both states use the same size, so the text does not change when an item is highlighted.
    for (const TwinLabel& link : LINKS)
        for (bool lit : { false, true })
            all.push_back(
                sized(lit ? link.highlightedId : link.plainId, [link, lit, linkSize](Canvas& c, const Typesetter& t) {
                    drawLinkItem(c, t, link.text, lit, linkSize);
                }));

    room.clear();
    for (const TwinLabel& item : MENU)
        room.emplace_back(item.text, named(item.plainId).width - 48);
    // The 48 pixels taken off keep 24 free on either side of the centred text. The highlight arrow
    // ends at x = 18, so it stays 6 pixels clear of the widest text.
    int menuSize = fittingSize(type, room, 20);
    for (const TwinLabel& item : MENU)
        for (bool lit : { false, true })
            all.push_back(
                sized(lit ? item.highlightedId : item.plainId, [item, lit, menuSize](Canvas& c, const Typesetter& t) {
                    drawMenuItem(c, t, item.text, lit, menuSize);
                }));

    // Puts the result in id order, whatever order the families were added in.
    std::sort(all.begin(), all.end(), [](const Picture& a, const Picture& b) { return a.id < b.id; });
    return all;
}

namespace {

// Icons are designed on a 64-pixel grid and drawn at every size by scaling
// that grid, so each size is drawn sharp rather than resampled.
constexpr double ICON_GRID = 64;

void melodexIcon(Canvas& c, const Typesetter&)
{
    // One scale, taken from the width, serves both directions, so the canvas has to be square. A
    // width of 32 gives 0.5, which halves every grid measure.
    double s = c.width() / ICON_GRID;
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box.inset(2 * s), 12 * s), colour::BAR);
    drawEmblem(c, 32 * s, 32 * s, 27 * s, emblemOnBar());
}

// A rectangle on the icon grid.
void fillGridRect(Canvas& c, double s, double left, double top, double right, double bottom, Rgba colour)
{
    // Scaled edges can fall between pixels, so a shape with radius 0 is used for its smooth edges;
    // fillRect accepts whole pixels only.
    c.fillShape(c.area(), shape::roundedRect({ left * s, top * s, right * s, bottom * s }, 0), colour);
}

// The launcher's icon: an arrow hopping over a gate, in the orange of the
// highlighted links so that it is not mistaken for the program it starts.
void hopgateIcon(Canvas& c, const Typesetter&)
{
    double s = c.width() / ICON_GRID;
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box.inset(2 * s), 12 * s), colour::ORANGE);
    // The posts are 4 units wide with gaps of 4, and the two rails drawn afterwards extend 2 units
    // beyond them at both ends.
    for (double x : { 22, 30, 38 })
        fillGridRect(c, s, x, 38, x + 4, 56, colour::WHITE);
    fillGridRect(c, s, 20, 42, 44, 45, colour::WHITE);
    fillGridRect(c, s, 20, 50, 44, 53, colour::WHITE);
    // Angles grow clockwise on screen, so going from just past pi to just short of a full turn
    // passes over the top, left to right. The highest point of the path is at y = 44 - 22 = 22,
    // well above the posts, which start at 38.
    constexpr double CX = 32, CY = 44, R = 22, FROM = std::numbers::pi + 0.25, TO = TAU - 0.65;
    c.fillShape(box, shape::arc(CX * s, CY * s, R * s, 2.5 * s, FROM, TO), colour::WHITE);
    // The arrowhead is derived from the arc's end, so changing the angle or radius moves both
    // together. Here the end is near (49.5, 30.7).
    double endX = CX + R * std::cos(TO), endY = CY + R * std::sin(TO);
    double alongX = -std::sin(TO), alongY = std::cos(TO); // direction of travel at the end
    double acrossX = std::cos(TO), acrossY = std::sin(TO);
    // The tip lies 8 units ahead along the direction of travel, near (54.3, 37.1), and the base
    // reaches 6 units to each side of the path. That makes it 12 wide against the arc's 5, so it
    // covers the end of the stroke.
    c.fillShape(box,
                shape::convex({ { (endX + 8 * alongX) * s, (endY + 8 * alongY) * s },
                                { (endX - 6 * acrossX) * s, (endY - 6 * acrossY) * s },
                                { (endX + 6 * acrossX) * s, (endY + 6 * acrossY) * s } }),
                colour::WHITE);
}

} // namespace

std::vector<Icon> iconCatalogue()
{
    return { { "melodex", 64, melodexIcon }, { "hopgate", 64, hopgateIcon } };
}

Canvas render(const Picture& picture, const Typesetter& type)
{
    // The white fill is part of the artwork: many paint functions leave it showing as their
    // background or around rounded corners.
    Canvas canvas(picture.width, picture.height, colour::WHITE);
    picture.paint(canvas, type);
    return canvas;
}

} // namespace artgen
