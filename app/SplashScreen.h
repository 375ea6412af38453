#pragma once

#include "platform/Bitmap.h"
#include "shell/MelodexScreen.h"

#include <memory>

// The product picture, shown for three seconds after start-up or until a key
// is released; then the main menu.
class SplashScreen : public MelodexScreen {
public:
    static constexpr uintptr_t SPLASH_TIMER = 1;
    static constexpr uint32_t SPLASH_MS = 3000;

    SplashScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void onTimer(uintptr_t timerId, intptr_t timerData) override;
    void activate() override;
    void deactivate() override;

    void leaveSplash();

private:
    std::unique_ptr<platform::Bitmap> m_picture;
};
