/*
 * Shows a banner and a centred picture until the left soft key leads back to the main menu.
 * paint() composes the whole frame in the shared back buffer and copies it to the window in one
 * go, so a half-drawn frame is never seen.
 */
#include "ErrorScreen.h"

#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Navigation.h"

using namespace platform;

ErrorScreen::ErrorScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , m_headerBanner(loadImageResource(instance, IMG_PRODUCT_BANNER))
    , m_errorPicture(loadImageResource(instance, IMG_ID_PROBLEM))
{
}

void ErrorScreen::activate()
{
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_OK);
    // onKey() acts on the left key alone, so the right one gets -1 in place of an image.
    appState.softKeyBar->setRightImage(-1);
}

void ErrorScreen::setMessage(std::u16string_view text)
{
    m_messageText = std::u16string(text.substr(0, MESSAGE_CAPACITY));
}

int32_t ErrorScreen::onKey(uint32_t key, intptr_t)
{
    if (key == VK_F1)
        switchScreen(SCREEN_MAIN_MENU);
    return 0;
}

void ErrorScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    // Either image may be null; the screen then does without it and the way back still works.
    if (m_headerBanner)
        blitImage(back, *m_headerBanner, r.right / 2 - m_headerBanner->width() / 2, 0);
    if (m_errorPicture)
        blitImage(back, *m_errorPicture, (r.right - r.left) / 2 - m_errorPicture->width() / 2,
                  (r.bottom - r.top) / 2 - m_errorPicture->height() / 2);
    appState.softKeyBar->draw(back);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}
