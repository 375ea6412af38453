#include "SplashScreen.h"

#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Navigation.h"

SplashScreen::SplashScreen(const platform::Module& instance, platform::Window& window)
    : MelodexScreen(instance, window)
    , m_picture(platform::loadImageResource(instance, IMG_SPLASH))
{
}

void SplashScreen::activate()
{
    m_window.setTimer(SPLASH_TIMER, SPLASH_MS);
}

void SplashScreen::deactivate()
{
    m_window.killTimer(SPLASH_TIMER);
}

void SplashScreen::onTimer(uintptr_t timerId, intptr_t)
{
    if (timerId == SPLASH_TIMER)
        leaveSplash();
}

int32_t SplashScreen::onKey(uint32_t, intptr_t)
{
    leaveSplash();
    return 0;
}

// The splash draws straight onto the window: it is shown once and has nothing to compose.
void SplashScreen::paint(platform::PaintStruct& paint, const platform::Rect& r)
{
    fillWindowBackground(paint, r);
    if (m_picture)
        blitImage(paint.dc, *m_picture, (r.right - r.left) / 2 - m_picture->width() / 2,
                  (r.bottom - r.top) / 2 - m_picture->height() / 2);
}

// Nothing is pushed: going back can never return to the splash.
void SplashScreen::leaveSplash()
{
    switchScreen(SCREEN_MAIN_MENU);
}
