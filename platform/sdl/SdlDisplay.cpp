#include "platform/sdl/SdlDisplay.h"

#include "platform/Messages.h"
#include "resources/ResourceIds.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

namespace {

uint32_t virtualKeyOf(SDL_Keycode key)
{
    switch (key) {
    case SDLK_F1:
        return VK_F1;
    case SDLK_F2:
        return VK_F2;
    case SDLK_F3:
        return VK_F3;
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_CLEAR:
        return VK_CLEAR;
    case SDLK_VOLUMEUP:
        return VK_VOLUME_UP;
    case SDLK_VOLUMEDOWN:
        return VK_VOLUME_DOWN;
    default:
        break;
    }
    if (key >= SDLK_0 && key <= SDLK_9)
        return uint32_t(VK_0 + (key - SDLK_0));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return uint32_t(VK_0 + 1 + (key - SDLK_KP_1));
    if (key == SDLK_KP_0)
        return VK_0;
    return 0;
}

// Decodes the program icon for the window; none when it cannot be read.
SDL_Surface* iconSurface(std::span<const unsigned char> png)
{
    if (png.empty())
        return nullptr;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return nullptr;
    image.format = PNG_FORMAT_RGBA;
    SDL_Surface* surface
        = SDL_CreateRGBSurfaceWithFormat(0, int(image.width), int(image.height), 32, SDL_PIXELFORMAT_RGBA32);
    if (surface && !png_image_finish_read(&image, nullptr, surface->pixels, surface->pitch, nullptr)) {
        SDL_FreeSurface(surface);
        surface = nullptr;
    }
    png_image_free(&image);
    return surface;
}

// Why no window opened, in the terms the user set: the display server named
// by the environment, or that none is named.
std::string noDisplayServer(const std::string& detail)
{
    std::string text;
    for (const char* name : { "WAYLAND_DISPLAY", "DISPLAY" })
        if (const char* value = std::getenv(name); value && *value)
            text += std::string(text.empty() ? "" : " or ") + name + "=" + value;
    text = text.empty() ? "no display server is named (DISPLAY, WAYLAND_DISPLAY)"
                        : "no display server answers at " + text;
    if (!detail.empty())
        text += " (" + detail + ")";
    return text + "; MELODEX_DISPLAY=headless runs without one";
}

// libwayland answers a connection attempt without a runtime folder with a
// line on stderr, which would come before the program's own reason for having
// no window. Without that folder only an absolute WAYLAND_DISPLAY can reach a
// compositor, so SDL is then left to try its other drivers.
void skipUnreachableWayland()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::error_code ignored;
    if ((runtime && *runtime && std::filesystem::is_directory(runtime, ignored)) || (wayland && *wayland == '/')
        || SDL_GetHint(SDL_HINT_VIDEODRIVER))
        return;
    std::string others;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        if (std::string driver = SDL_GetVideoDriver(i); driver != "wayland")
            others += (others.empty() ? "" : ",") + driver;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, others.c_str());
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Another program may destroy the X window (xdotool windowclose, a window
// manager's kill). SDL's requests about it then fail, and Xlib's own answer
// to a failed request is to print it and end the process with status 1. The
// program ends instead as its close button ends it: requests about the window
// that is gone fail quietly, and its destruction is reported as a close.
std::atomic<unsigned long> x11Window { 0 };
std::atomic<bool> x11WindowGone { false };
XErrorHandler previousX11ErrorHandler = nullptr;

int onX11Error(::Display* connection, XErrorEvent* error)
{
    // Once the window is gone, whatever SDL still does for it may fail.
    bool noSuchWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (x11WindowGone || (x11Window != 0 && error->resourceid == x11Window && noSuchWindow)) {
        x11WindowGone = true;
        return 0;
    }
    return previousX11ErrorHandler ? previousX11ErrorHandler(connection, error) : 0;
}

// Installed before SDL opens its connections: SDL hands them back to the
// handler it found when it closes them, which flushes requests still queued.
void answerX11Errors()
{
    if (!previousX11ErrorHandler)
        previousX11ErrorHandler = XSetErrorHandler(onX11Error);
}

void watchX11Window(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    x11Window = info.info.x11.window;
    x11WindowGone = false;
    // The X events, DestroyNotify among them, come along as SDL_SYSWMEVENT.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void noteX11Event(const SDL_Event& event)
{
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == x11Window)
        x11WindowGone = true;
}

bool x11WindowDestroyed()
{
    return x11WindowGone;
}
#else
void answerX11Errors()
{
}
void watchX11Window(SDL_Window*)
{
}
void noteX11Event(const SDL_Event&)
{
}
bool x11WindowDestroyed()
{
    return false;
}
#endif

} // namespace

std::unique_ptr<SdlDisplay> SdlDisplay::open(int32_t width, int32_t height, const std::string& title,
                                             std::span<const unsigned char> iconPng, std::string& error)
{
    // Termination signals keep their ordinary meaning: they end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    skipUnreachableWayland();
    answerX11Errors();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = "cannot open a window: " + noDisplayServer(SDL_GetError());
        return nullptr;
    }
    // SDL's stand-in drivers show nothing to anybody: that is no window.
    if (std::string driver = SDL_GetCurrentVideoDriver();
        driver == "offscreen" || driver == "dummy" || driver == "evdev") {
        SDL_Quit();
        error = "cannot open a window: " + noDisplayServer("");
        return nullptr;
    }
    // The largest whole factor that keeps the phone inside most of the desktop.
    int32_t scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while ((scale + 1) * width <= usable.w * 9 / 10 && (scale + 1) * height <= usable.h * 9 / 10)
            ++scale;
    // On X11 the window's surface is shared memory the X server copies from.
    // Left to itself SDL would back it with a GPU renderer (software GL where
    // there is no GPU): some 90 MB and a dozen threads more, for no gain on a
    // 240 x 320 picture. Other drivers have no surface of their own and keep
    // SDL's choice.
    if (std::string(SDL_GetCurrentVideoDriver()) == "x11")
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    std::unique_ptr<SdlDisplay> display(new SdlDisplay(width, height, scale));
    display->m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                                         height * scale, 0);
    // The window is on the screen from here on, so another program may
    // destroy it before its surface is made: it is watched from the start.
    if (display->m_window)
        watchX11Window(display->m_window);
    if (!display->m_window || !SDL_GetWindowSurface(display->m_window)) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    display->m_wakeEvent = SDL_RegisterEvents(1);
    if (SDL_Surface* icon = iconSurface(iconPng)) {
        SDL_SetWindowIcon(display->m_window, icon);
        SDL_FreeSurface(icon);
    }
    return display;
}

SdlDisplay::SdlDisplay(int32_t width, int32_t height, int32_t scale)
    : m_width(width)
    , m_height(height)
    , m_scale(scale)
{
}

SdlDisplay::~SdlDisplay()
{
    if (m_window)
        SDL_DestroyWindow(m_window);
    SDL_Quit();
}

void SdlDisplay::present(const Bitmap& frame)
{
    SDL_Surface* target = SDL_GetWindowSurface(m_window);
    // Bitmaps hold 0x00RRGGBB, which is SDL's RGB888. The surface only borrows
    // the frame's pixels, and a blit only reads them.
    SDL_Surface* source
        = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<Color*>(frame.row(0)), frame.width(), frame.height(), 32,
                                             int(frame.width() * sizeof(Color)), SDL_PIXELFORMAT_RGB888);
    if (!target || !source) {
        SDL_FreeSurface(source);
        return;
    }
    // Stretched by the whole factor the window was opened with: every pixel
    // becomes a square of scale x scale.
    SDL_BlitScaled(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(m_window);
}

void SdlDisplay::setVisible(bool visible)
{
    m_visible = visible;
    if (visible)
        SDL_ShowWindow(m_window);
    else
        SDL_HideWindow(m_window);
}

void SdlDisplay::raise()
{
    // A window the user minimised, or the desktop took away, comes back first.
    Uint32 flags = SDL_GetWindowFlags(m_window);
    if (flags & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(m_window);
    if (m_visible && (flags & SDL_WINDOW_HIDDEN))
        SDL_ShowWindow(m_window);
    SDL_RaiseWindow(m_window);
}

void SdlDisplay::pollEvents(DisplayEvents& events)
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handle(event, events);
    if (x11WindowDestroyed() && !m_destroyedOutside) {
        m_destroyedOutside = true;
        events.closeRequested();
    }
}

void SdlDisplay::waitForInput(DisplayEvents& events, uint64_t timeoutMs)
{
    // SDL waits on the display connection itself, so an idle window costs nothing.
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, int(std::min<uint64_t>(timeoutMs, INT_MAX))))
        handle(event, events);
    pollEvents(events);
}

void SdlDisplay::interruptWait()
{
    // Any thread may push an event; it ends the wait on the loop's thread.
    SDL_Event event {};
    event.type = m_wakeEvent;
    SDL_PushEvent(&event);
}

void SdlDisplay::handle(const SDL_Event& event, DisplayEvents& events)
{
    noteX11Event(event);
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (uint32_t key = virtualKeyOf(event.key.keysym.sym)) {
            if (event.type == SDL_KEYDOWN)
                events.keyDown(key);
            else
                events.keyUp(key);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        // The soft-key bar: its left half is the left soft key, its right half the right one.
        if (event.button.button == SDL_BUTTON_LEFT && event.button.y / m_scale >= m_height - SOFT_KEY_BAR_HEIGHT) {
            uint32_t key = event.button.x / m_scale < m_width / 2 ? VK_F1 : VK_F2;
            events.keyDown(key);
            events.keyUp(key);
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            events.closeRequested();
        else if (event.window.event == SDL_WINDOWEVENT_EXPOSED)
            SDL_UpdateWindowSurface(m_window);
        break;
    case SDL_QUIT:
        events.closeRequested();
        break;
    default:
        break;
    }
}

} // namespace platform
