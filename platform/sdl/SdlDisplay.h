#pragma once

#include "../Display.h"

#include <memory>
#include <span>
#include <string>

struct SDL_Window;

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

    int32_t width() const override { return m_width; }
    int32_t height() const override { return m_height; }
    void present(const Bitmap&) override;
    void setVisible(bool) override;
    void raise() override;
    void pollEvents(DisplayEvents&) override;
    uint32_t pollIntervalMs() const override { return 10; }

private:
    SdlDisplay(int32_t width, int32_t height, int32_t scale);

    int32_t m_width;
    int32_t m_height;
    int32_t m_scale;
    SDL_Window* m_window = nullptr;
};

} // namespace platform
