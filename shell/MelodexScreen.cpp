/*
 * Gives a screen its defaults: the operations do nothing and a key is answered with 0, so a
 * derived screen overrides just what it needs. The two fills differ in target: a given context,
 * such as the back buffer, or the window's own paint context.
 */
#include "MelodexScreen.h"

namespace {
constexpr platform::Brush WHITE { platform::rgb(255, 255, 255) };
}

void MelodexScreen::paint(platform::PaintStruct&, const platform::Rect&)
{
}
int32_t MelodexScreen::onKey(uint32_t, intptr_t)
{
    return 0;
}
void MelodexScreen::onTimer(uintptr_t, intptr_t)
{
}
void MelodexScreen::onUserMessage()
{
}
void MelodexScreen::activate()
{
}
void MelodexScreen::deactivate()
{
}

void MelodexScreen::fillBackground(platform::DeviceContext& dc, const platform::Rect& rect)
{
    dc.fillRect(rect, WHITE);
}

void MelodexScreen::fillWindowBackground(platform::PaintStruct& paint, const platform::Rect& rect)
{
    paint.dc.fillRect(rect, WHITE);
}
