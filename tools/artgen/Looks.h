// The recurring elements of the artwork, so that every screen shares one look:
// the emblem (a beamed note inside a sound-wave circle), banners, soft-key
// labels, link items and menu items.
#pragma once

#include "Canvas.h"
#include "Typesetter.h"

#include <string>

namespace artgen {

struct EmblemColours {
    Rgba disc;
    Rgba note;
    Rgba waves;
};

// The emblem centred on (cx, cy); radius is the reach of the outer waves.
void drawEmblem(Canvas& canvas, double cx, double cy, double radius, const EmblemColours& colours);
// The emblem as it appears on the banner colour.
EmblemColours emblemOnBar();
// The emblem as it appears on white.
EmblemColours emblemOnWhite();

// A 46-pixel title bar: white text on the bar colour, the emblem at the left.
void drawBanner(Canvas& canvas, const Typesetter& type, const std::string& title);
// A soft-key label: white text on the bar colour, filling the whole label.
void drawSoftKey(Canvas& canvas, const Typesetter& type, const std::string& text, int textSize);
// Room left of and right of a link item's text.
constexpr int LINK_PADDING = 5;
// A link item: blue text on white, or highlighted on an orange box with a black border.
void drawLinkItem(Canvas& canvas, const Typesetter& type, const std::string& text, bool highlighted, int textSize);
// A main-menu item: dark text on white, or highlighted on a yellow rounded box.
void drawMenuItem(Canvas& canvas, const Typesetter& type, const std::string& text, bool highlighted, int textSize);

} // namespace artgen
