#include "Pictures.h"

#include "Looks.h"
#include "Palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace artgen {

namespace {

constexpr double TAU = 2 * std::numbers::pi;

// Label families: every member is drawn at the size that fits the tightest one.
struct Label {
    int id;
    int width;
    std::string text;
};

const std::vector<Label> SOFT_KEYS
    = { { 161, 46, "back" },     { 162, 64, "new ID!" }, { 163, 64, "Options" }, { 164, 54, "Select" },
        { 165, 73, "ShareID!" }, { 166, 37, "OK!" },     { 167, 38, "Exit" } };
constexpr int SOFT_KEY_HEIGHT = 34;

struct TwinLabel {
    int plainId;
    int highlightedId;
    int height;
    std::string text;
};

const std::vector<TwinLabel> LINKS = { { 133, 134, 22, "Ringtone" },
                                       { 128, 129, 22, "Full song" },
                                       { 137, 138, 22, "Wallpaper" },
                                       { 131, 132, 21, "Recommend" },
                                       { 135, 136, 23, "Share ID" } };
constexpr int LINK_WIDTH = 87;

const std::vector<TwinLabel> MENU = { { 114, 171, 35, "ID song!" },
                                      { 115, 172, 35, "manage IDs" },
                                      { 116, 173, 35, "help me out" },
                                      { 117, 174, 35, "exit" } };
constexpr int MENU_WIDTH = 165;

int fittingSize(const Typesetter& type, const std::vector<std::pair<std::string, int>>& textsAndRoom, int largest)
{
    int size = largest;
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
    style.size = type.fittingSize({ "Melodex" }, style, 69);
    type.drawInBox(c, "Melodex", Box { 0, 37, 73, 50 }, style, Align::CENTRE);
}

void loudspeaker(Canvas& c, double left, double top)
{
    Box body { left, top, left + 58, top + 100 };
    c.fillShape(body, shape::roundedRect(body, 7), colour::INK);
    double cx = body.centreX();
    c.fillShape(body, shape::circle(cx, top + 28, 13), colour::GREY);
    c.fillShape(body, shape::circle(cx, top + 28, 6), colour::INK);
    c.fillShape(body, shape::circle(cx, top + 68, 24), colour::GREY);
    c.fillShape(body, shape::ring(cx, top + 68, 18, 16), colour::INK);
    c.fillShape(body, shape::circle(cx, top + 68, 8), colour::INK);
    Box waves { body.right, top, body.right + 50, body.bottom };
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
    double envelope = 0.6 + 0.4 * std::sin(TAU * 2 * x / 320);
    return 24 * envelope * (0.8 * std::sin(TAU * 9 * x / 320) + 0.2 * std::sin(TAU * 23 * x / 320));
}

void waveStrip(Canvas& c, const Typesetter&)
{
    double mid = c.height() / 2.0;
    Box all = c.area();
    c.fillShape(
        all, [mid](double x, double y) { return std::abs(y - mid) <= std::abs(waveHeight(x)); }, colour::SKY);
    c.fillShape(
        all,
        [mid](double x, double y) {
            double slope = (waveHeight(x + 0.25) - waveHeight(x - 0.25)) / 0.5;
            return std::abs(y - (mid - waveHeight(x))) <= 1.6 * std::sqrt(1 + slope * slope);
        },
        colour::BAR);
}

void equaliserStrip(Canvas& c, const Typesetter&)
{
    constexpr int BARS = 32, PITCH = 10, SEGMENT = 5, GAP = 2, MOST = 8;
    for (int i = 0; i < BARS; ++i) {
        double level = 0.55 + 0.25 * std::sin(TAU * 3 * i / BARS) + 0.2 * std::sin(TAU * 7 * i / BARS + 1);
        int segments = std::clamp(static_cast<int>(std::lround(level * MOST)), 1, MOST);
        for (int s = 0; s < segments; ++s) {
            Rgba tint = s < 4 ? colour::BAR : s < 6 ? rgb(0, 192, 255) : colour::ORANGE;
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
    drawEmblem(c, 44, 44, 34, emblemOnWhite());
}

void linksHeading(Canvas& c, const Typesetter& type, int textSize)
{
    Box box { double(LINK_PADDING), 0, double(c.width()), double(c.height()) };
    type.drawInBox(c, "get:", box, TextStyle { Weight::BOLD, textSize, colour::INK }, Align::LEFT);
}

void manageBanner(Canvas& c, const Typesetter& type)
{
    drawBanner(c, type, "Manage IDs");
}

void twoFiguresAndName(Canvas& c, const Typesetter& type)
{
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
        { 110, 240, 160, splash },
        { 113, 320, 46, productBanner },
        { 118, 240, 150, listenPrompt },
        { 120, 320, 63, waveStrip },
        { 122, 320, 63, equaliserStrip },
        { 124, 240, 120, noMatch },
        { 125, 220, 100, idProblem },
        { 127, 88, 88, defaultAlbumArt },
        { 139, 320, 46, manageBanner },
        { 142, 156, 63, twoFiguresAndName },
        { 143, 140, 30, digitsFrame },
        { 144, 320, 46, successBanner },
        { 145, 320, 46, helpBanner },
        { 175, 73, 51, logoBadge },
        { 176, 172, 45, [](Canvas& c, const Typesetter& t) { caption(c, t, "Listening!"); } },
        { 177, 60, 23, cancelLabel },
        { 178, 202, 41, [](Canvas& c, const Typesetter& t) { caption(c, t, "Analyzing..."); } },
    };

    std::vector<std::pair<std::string, int>> room;
    for (const Label& key : SOFT_KEYS)
        room.emplace_back(key.text, key.width - 6);
    int keySize = fittingSize(type, room, 15);
    for (const Label& key : SOFT_KEYS)
        all.push_back({ key.id, key.width, SOFT_KEY_HEIGHT,
                        [key, keySize](Canvas& c, const Typesetter& t) { drawSoftKey(c, t, key.text, keySize); } });

    room = { { "get:", LINK_WIDTH - 2 * LINK_PADDING } };
    for (const TwinLabel& link : LINKS)
        room.emplace_back(link.text, LINK_WIDTH - 2 * LINK_PADDING);
    int linkSize = fittingSize(type, room, 14);
    all.push_back(
        { 130, LINK_WIDTH, 22, [linkSize](Canvas& c, const Typesetter& t) { linksHeading(c, t, linkSize); } });
    for (const TwinLabel& link : LINKS)
        for (bool lit : { false, true })
            all.push_back({ lit ? link.highlightedId : link.plainId, LINK_WIDTH, link.height,
                            [link, lit, linkSize](Canvas& c, const Typesetter& t) {
                                drawLinkItem(c, t, link.text, lit, linkSize);
                            } });

    room.clear();
    for (const TwinLabel& item : MENU)
        room.emplace_back(item.text, MENU_WIDTH - 48);
    int menuSize = fittingSize(type, room, 20);
    for (const TwinLabel& item : MENU)
        for (bool lit : { false, true })
            all.push_back({ lit ? item.highlightedId : item.plainId, MENU_WIDTH, item.height,
                            [item, lit, menuSize](Canvas& c, const Typesetter& t) {
                                drawMenuItem(c, t, item.text, lit, menuSize);
                            } });

    std::sort(all.begin(), all.end(), [](const Picture& a, const Picture& b) { return a.id < b.id; });
    return all;
}

namespace {

void melodexIcon(Canvas& c, const Typesetter&)
{
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box.inset(2), 12), colour::BAR);
    drawEmblem(c, 32, 32, 27, emblemOnBar());
}

// The launcher's icon: an arrow hopping over a gate, in the orange of the
// highlighted links so that it is not mistaken for the program it starts.
void hopgateIcon(Canvas& c, const Typesetter&)
{
    Box box = c.area();
    c.fillShape(box, shape::roundedRect(box.inset(2), 12), colour::ORANGE);
    for (int x : { 22, 30, 38 })
        c.fillRect(x, 38, x + 4, 56, colour::WHITE);
    c.fillRect(20, 42, 44, 45, colour::WHITE);
    c.fillRect(20, 50, 44, 53, colour::WHITE);
    constexpr double CX = 32, CY = 44, R = 22, FROM = std::numbers::pi + 0.25, TO = TAU - 0.65;
    c.fillShape(box, shape::arc(CX, CY, R, 2.5, FROM, TO), colour::WHITE);
    double endX = CX + R * std::cos(TO), endY = CY + R * std::sin(TO);
    double alongX = -std::sin(TO), alongY = std::cos(TO); // direction of travel at the end
    double acrossX = std::cos(TO), acrossY = std::sin(TO);
    c.fillShape(box,
                shape::convex({ { endX + 8 * alongX, endY + 8 * alongY },
                                { endX - 6 * acrossX, endY - 6 * acrossY },
                                { endX + 6 * acrossX, endY + 6 * acrossY } }),
                colour::WHITE);
}

} // namespace

std::vector<Icon> iconCatalogue()
{
    return { { "melodex", 64, melodexIcon }, { "hopgate", 64, hopgateIcon } };
}

Canvas render(const Picture& picture, const Typesetter& type)
{
    Canvas canvas(picture.width, picture.height, colour::WHITE);
    picture.paint(canvas, type);
    return canvas;
}

} // namespace artgen
