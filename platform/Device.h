#pragma once

#include "platform/Bitmap.h"
#include "platform/Capture.h"
#include "platform/Clock.h"
#include "platform/DeviceSettings.h"
#include "platform/Display.h"
#include "platform/Http.h"
#include "platform/InstanceChannel.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "platform/Sms.h"
#include "platform/Sound.h"
#include "platform/Window.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// The device's facilities, one backend each, as the platform chose them.
struct Backends {
    std::unique_ptr<Display> display;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Shell> shell;
    // Left empty, these hear silence, play nothing, send no messages and
    // open no internet session.
    std::unique_ptr<Capture> capture;
    std::unique_ptr<Sound> sound;
    std::unique_ptr<Sms> sms;
    std::unique_ptr<Http> http;
};

// A window of this or another process, as the window lookup found it.
struct FoundWindow {
    Window* local = nullptr; // a window of this device
    int connection = -1;     // or a connection to the instance that owns it
};

// The phone: display, clock, files, window manager, message queue, worker
// threads and work scheduled on the clock. The message queue belongs to the
// thread that runs the loop; post(), postQuitMessage(), schedule(),
// cancelScheduled() and startWorker() may be called from any thread.
class Device final : private DisplayEvents {
public:
    using ScheduleId = uint64_t;

    Device(DeviceSettings, Backends);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceSettings& settings() const { return m_settings; }
    Display& display() { return *m_backends.display; }
    Clock& clock() { return *m_backends.clock; }
    Shell& shell() { return *m_backends.shell; }
    Capture& capture() { return *m_backends.capture; }
    Sound& sound() { return *m_backends.sound; }
    Sms& sms() { return *m_backends.sms; }
    Http& http() { return *m_backends.http; }

    // Maps a device path such as "\Application Data\Melodex\log.txt" below the
    // device root. This is the only place where backslash paths are translated.
    std::filesystem::path filePath(std::string_view devicePath) const { return filePath(m_settings.root, devicePath); }
    // The same below any root, for tools that read the device's files without running it.
    static std::filesystem::path filePath(const std::filesystem::path& root, std::string_view devicePath);
    std::filesystem::path registryFile() const { return m_settings.root / "registry.reg"; }

    // Creates a visible top-level window of the display's size and sends it
    // WM_CREATE. The device owns the window. None when a running instance on
    // the same device root already has a window of that class and title.
    Window* createWindow(std::u16string className, std::u16string title, WindowProc);
    // Looks for a window of that class and title, here or in a running
    // instance on the same device root.
    std::optional<FoundWindow> findWindow(const std::u16string& className, const std::u16string& title);
    // Brings a found window forward: it receives WM_ACTIVATE.
    bool setForegroundWindow(FoundWindow);

    void post(Message);
    void postQuitMessage(int exitCode);
    // Waits for the next message: posted ones in order, then the quit request,
    // then a repaint, then a due timer. Scheduled callbacks that fall due on
    // the way run first. False on the quit request, with its exit code in wParam.
    bool getMessage(Message&);
    // The same without waiting: false when nothing is to be delivered now.
    bool peekMessage(Message&);
    intptr_t dispatchMessage(const Message&);
    bool quitRequested() const;
    int exitCode() const;

    // Runs callback on the loop's thread once the clock has advanced delayMs:
    // this is how backends finish work in device time (a recording ends, a
    // sound stops, a connection attempt gives up), so a manual clock drives
    // them as it drives window timers. Never runs before its due time.
    ScheduleId schedule(uint64_t delayMs, std::function<void()> callback);
    // False when the callback has already run or was cancelled.
    bool cancelScheduled(ScheduleId);

    // Runs work on a thread of its own that the device owns. When the device
    // goes away it asks every worker to stop through the token and waits for
    // it, so a worker can always post into the device it was started on.
    void startWorker(std::function<void(std::stop_token)> work);

    // Becomes ready once the loop has handled everything posted before the
    // call, painted what that changed and found nothing more to deliver now:
    // what a watcher from another thread (a headless script) waits for before
    // it looks at the screen. Its value is then the clock time at which the
    // next timer or scheduled callback falls due (NO_TIMER_DUE when none),
    // which a script that moves a manual clock steps to. Also ready, with
    // NO_TIMER_DUE, when the device goes away.
    static constexpr uint64_t NO_TIMER_DUE = UINT64_MAX;
    std::shared_future<uint64_t> whenIdle();
    // How many workers are still running their work.
    size_t busyWorkers() const;

    // What the display shows: the window over the device's background.
    const Bitmap& frame() const { return m_frame; }
    void composeFrame();
    // Makes a waiting getMessage look again (a window was invalidated, a timer set).
    void wake();

private:
    friend class DeviceDriver;
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void keyDown(uint32_t) override;
    void keyUp(uint32_t) override;
    void closeRequested() override;
    bool nextMessage(Message&, bool wait);
    // Runs the scheduled callbacks that are due now.
    void runDueCallbacks();
    // The earliest due time of a window timer or a scheduled callback.
    uint64_t nextDue() const;
    void stopWorkers();
    void releaseIdleWaiters(bool closing = false);

    DeviceSettings m_settings;
    Backends m_backends;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::atomic<Window*> m_keyWindow { nullptr }; // where input goes; read by input threads
    std::vector<std::unique_ptr<InstanceChannel>> m_channels;
    Bitmap m_frame;

    mutable std::mutex m_lock;
    std::condition_variable m_wakeup;
    std::deque<Message> m_posted;
    bool m_woken = false;
    std::optional<int> m_quit;
    std::vector<std::promise<uint64_t>> m_idleWaiters;
    // Keyed by due time, then id: callbacks due together run in the order scheduled.
    std::map<std::pair<uint64_t, ScheduleId>, std::function<void()>> m_scheduled;
    ScheduleId m_lastScheduleId = 0;

    mutable std::mutex m_workersLock;
    std::list<Worker> m_workers;
};

} // namespace platform
