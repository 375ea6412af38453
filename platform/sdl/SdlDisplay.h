#pragma once

#include "platform/Display.h"

#include <memory>
#include <span>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace platform {

// The device's screen as a desktop window: the phone's pixels scaled up by a
// whole factor, keys from the keyboard (F1 and F2 are the soft keys) and
// clicks on the left or right half of the soft-key bar. Frames are copied
// into the window's own surface: a picture this small needs no GPU renderer.
class SdlDisplay final : public Display {
public:
    // None when no window can be opened; error then says why.
    static std::unique_ptr<SdlDisplay> open(int32_t width, int32_t height, const std::string& title,
                                            std::span<const unsigned char> iconPng, std::string& error);
    ~SdlDisplay() override;
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    int32_t width() const override { return m_width; }
    int32_t height() const override { return m_height; }
    void present(const Bitmap&) override;
    void setVisible(bool) override;
    void raise() override;
    void pollEvents(DisplayEvents&) override;
    bool waitsForInput() const override { return true; }
    void waitForInput(DisplayEvents&, uint64_t timeoutMs) override;
    void interruptWait() override;

private:
    SdlDisplay(int32_t width, int32_t height, int32_t scale);
    void handle(const SDL_Event&, DisplayEvents&);

    int32_t m_width;
    int32_t m_height;
    int32_t m_scale;
    bool m_visible = true; // what the program last asked for
    SDL_Window* m_window = nullptr;
    uint32_t m_wakeEvent = 0;        // the event type that interrupts a wait
    bool m_destroyedOutside = false; // another program destroyed the window, which was reported as a close
};

} // namespace platform
