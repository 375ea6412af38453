#pragma once

#include "Bitmap.h"
#include "Clock.h"
#include "Display.h"
#include "InstanceChannel.h"
#include "Messages.h"
#include "Shell.h"
#include "Window.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class DisplayKind {
    Window,
    Headless,
};

// The device the program runs on, as chosen from the environment at start.
struct DeviceSettings {
    std::filesystem::path root; // the folder that stands for the device's "\"
    DisplayKind display = DisplayKind::Headless;
    bool displayChosen = false; // MELODEX_DISPLAY named it, rather than the default
    int32_t width = 240;
    int32_t height = 320;
    std::filesystem::path script; // headless only: commands to run while the program runs
    std::string browser = "xdg-open";

    // Reads MELODEX_ROOT, MELODEX_DISPLAY, MELODEX_SCREEN, MELODEX_SCRIPT and
    // MELODEX_BROWSER. Returns 0, or 2 with a one-line reason in error.
    static int fromEnvironment(DeviceSettings&, std::string& error);
};

// A window of this or another process, as the window lookup found it.
struct FoundWindow {
    Window* local = nullptr; // a window of this device
    int connection = -1;     // or a connection to the instance that owns it
};

// The phone: display, clock, files, window manager and message queue. The
// message queue belongs to the thread that runs the loop; post() and
// postQuitMessage() may be called from any thread.
class Device final : private DisplayEvents {
public:
    Device(DeviceSettings, std::unique_ptr<Display>, std::unique_ptr<Clock>, std::unique_ptr<Shell>);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceSettings& settings() const { return m_settings; }
    Display& display() { return *m_display; }
    Clock& clock() { return *m_clock; }
    Shell& shell() { return *m_shell; }

    // Maps a device path such as "\Application Data\Melodex\log.txt" below the
    // device root. This is the only place where backslash paths are translated.
    std::filesystem::path filePath(std::string_view devicePath) const;
    std::filesystem::path registryFile() const { return m_settings.root / "registry.reg"; }

    // Creates a visible top-level window of the display's size and sends it
    // WM_CREATE. The device owns the window.
    Window* createWindow(std::u16string className, std::u16string title, WindowProc);
    // Looks for a window of that class and title, here or in a running
    // instance on the same device root.
    std::optional<FoundWindow> findWindow(const std::u16string& className, const std::u16string& title);
    // Brings a found window forward: it receives WM_ACTIVATE.
    bool setForegroundWindow(FoundWindow);

    void post(Message);
    void postQuitMessage(int exitCode);
    // Waits for the next message: posted ones in order, then the quit request,
    // then a repaint, then a due timer. False on the quit request, with its
    // exit code in wParam.
    bool getMessage(Message&);
    // The same without waiting: false when nothing is to be delivered now.
    bool peekMessage(Message&);
    intptr_t dispatchMessage(const Message&);

    // For tests on a manual clock: delivers everything deliverable now, then
    // lets ms pass, delivering every timer at its due time. False once the
    // program has asked to quit.
    bool dispatchPending();
    bool advanceClock(uint64_t ms);
    bool quitRequested() const;
    int exitCode() const;

    // What the display shows: the window over the device's background.
    const Bitmap& frame() const { return m_frame; }
    void composeFrame();
    void wake();

    // Sends the first window a key press and release, as a user would.
    void pressKey(uint32_t virtualKey);

private:
    void keyDown(uint32_t) override;
    void keyUp(uint32_t) override;
    void closeRequested() override;
    bool nextMessage(Message&, bool wait);

    DeviceSettings m_settings;
    std::unique_ptr<Display> m_display;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<Shell> m_shell;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::atomic<Window*> m_keyWindow { nullptr }; // where input goes; read by input threads
    std::vector<std::unique_ptr<InstanceChannel>> m_channels;
    Bitmap m_frame;

    mutable std::mutex m_lock;
    std::condition_variable m_wakeup;
    std::deque<Message> m_posted;
    bool m_woken = false;
    std::optional<int> m_quit;
};

} // namespace platform
