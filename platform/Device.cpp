#include "Device.h"

#include "Text.h"

#include <cstdlib>
#include <limits>

namespace platform {

namespace {

constexpr Color DEVICE_BACKGROUND = rgb(24, 24, 24);

} // namespace

int DeviceSettings::fromEnvironment(DeviceSettings& settings, std::string& error)
{
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    settings.root = variable("MELODEX_ROOT");
    if (settings.root.empty()) {
        std::filesystem::path data = variable("XDG_DATA_HOME");
        if (data.empty())
            data = std::filesystem::path(variable("HOME")) / ".local" / "share";
        settings.root = data / "melodex" / "device";
    }

    settings.script = variable("MELODEX_SCRIPT");
    std::string display = variable("MELODEX_DISPLAY");
    settings.displayChosen = !display.empty();
    if (display.empty()) {
        bool displayServer = !variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty();
        display = displayServer && settings.script.empty() ? "window" : "headless";
    }
    if (display == "window")
        settings.display = DisplayKind::Window;
    else if (display == "headless")
        settings.display = DisplayKind::Headless;
    else {
        error = "MELODEX_DISPLAY must be 'window' or 'headless', not '" + display + "'";
        return 2;
    }

    std::string screen = variable("MELODEX_SCREEN");
    if (!screen.empty()) {
        if (screen == "240x320" || screen == "320x240" || screen == "320x320") {
            settings.width = std::atoi(screen.c_str());
            settings.height = std::atoi(screen.c_str() + screen.find('x') + 1);
        } else {
            error = "MELODEX_SCREEN must be 240x320, 320x240 or 320x320, not '" + screen + "'";
            return 2;
        }
    }

    if (!settings.script.empty() && settings.display != DisplayKind::Headless) {
        error = "MELODEX_SCRIPT needs MELODEX_DISPLAY=headless";
        return 2;
    }
    if (std::string browser = variable("MELODEX_BROWSER"); !browser.empty())
        settings.browser = browser;
    return 0;
}

Device::Device(DeviceSettings settings, std::unique_ptr<Display> display, std::unique_ptr<Clock> clock,
               std::unique_ptr<Shell> shell)
    : m_settings(std::move(settings))
    , m_display(std::move(display))
    , m_clock(std::move(clock))
    , m_shell(std::move(shell))
    , m_frame(m_display->width(), m_display->height(), DEVICE_BACKGROUND)
{
    m_display->present(m_frame);
}

// Channels go first: their threads post into this device.
Device::~Device()
{
    m_channels.clear();
}

std::filesystem::path Device::filePath(std::string_view devicePath) const
{
    std::filesystem::path path = m_settings.root;
    size_t start = 0;
    while (start <= devicePath.size()) {
        size_t end = devicePath.find('\\', start);
        if (end == std::string_view::npos)
            end = devicePath.size();
        std::string_view part = devicePath.substr(start, end - start);
        // The device has one root: "." and ".." name nothing on it.
        if (!part.empty() && part != "." && part != "..")
            path /= std::string(part);
        start = end + 1;
    }
    return path;
}

Window* Device::createWindow(std::u16string className, std::u16string title, WindowProc proc)
{
    Rect rect { 0, 0, m_display->width(), m_display->height() };
    auto window = std::make_unique<Window>(*this, std::move(className), std::move(title), std::move(proc), rect);
    Window* created = window.get();
    m_windows.push_back(std::move(window));
    if (!m_keyWindow)
        m_keyWindow = created;
    if (auto channel = InstanceChannel::listen(
            InstanceChannel::socketPath(m_settings.root, created->className(), created->title()), [this, created] {
                post({ created, WM_ACTIVATE, WA_ACTIVE, 0 });
            }))
        m_channels.push_back(std::move(channel));
    created->sendMessage(WM_CREATE);
    created->showWindow(SW_SHOW);
    return created;
}

std::optional<FoundWindow> Device::findWindow(const std::u16string& className, const std::u16string& title)
{
    for (auto& window : m_windows)
        if (window->className() == className && window->title() == title)
            return FoundWindow { window.get(), -1 };
    int connection = InstanceChannel::connect(InstanceChannel::socketPath(m_settings.root, className, title));
    if (connection < 0)
        return std::nullopt;
    return FoundWindow { nullptr, connection };
}

bool Device::setForegroundWindow(FoundWindow found)
{
    if (found.local) {
        found.local->postMessage(WM_ACTIVATE, WA_ACTIVE);
        return true;
    }
    return InstanceChannel::requestActivation(found.connection);
}

void Device::post(Message message)
{
    {
        std::lock_guard guard(m_lock);
        m_posted.push_back(message);
    }
    m_wakeup.notify_all();
}

void Device::postQuitMessage(int exitCode)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_quit)
            m_quit = exitCode;
    }
    m_wakeup.notify_all();
}

void Device::wake()
{
    {
        std::lock_guard guard(m_lock);
        m_woken = true;
    }
    m_wakeup.notify_all();
}

bool Device::nextMessage(Message& message, bool wait)
{
    for (;;) {
        m_display->pollEvents(*this);
        {
            std::unique_lock guard(m_lock);
            if (!m_posted.empty()) {
                message = m_posted.front();
                m_posted.pop_front();
                return true;
            }
            if (m_quit) {
                message = { nullptr, WM_QUIT, uintptr_t(*m_quit), 0 };
                return true;
            }
        }
        for (auto& window : m_windows) {
            if (window->paintPending()) {
                message = { window.get(), WM_PAINT, 0, 0 };
                return true;
            }
        }
        uint64_t now = m_clock->nowMs();
        uint64_t due = std::numeric_limits<uint64_t>::max();
        for (auto& window : m_windows) {
            uintptr_t id = 0;
            if (window->takeDueTimer(now, id)) {
                message = { window.get(), WM_TIMER, id, 0 };
                return true;
            }
            due = std::min(due, window->nextTimerDue());
        }
        if (!wait)
            return false;

        uint64_t timeout = due == std::numeric_limits<uint64_t>::max() ? 60000 : due - now;
        if (uint32_t poll = m_display->pollIntervalMs(); poll > 0)
            timeout = std::min<uint64_t>(timeout, poll);
        std::unique_lock guard(m_lock);
        m_wakeup.wait_for(guard, std::chrono::milliseconds(timeout),
                          [this] { return m_woken || !m_posted.empty() || m_quit.has_value(); });
        m_woken = false;
    }
}

bool Device::getMessage(Message& message)
{
    nextMessage(message, true);
    return message.message != WM_QUIT;
}

bool Device::peekMessage(Message& message)
{
    return nextMessage(message, false);
}

intptr_t Device::dispatchMessage(const Message& message)
{
    if (!message.window)
        return 0;
    return message.window->sendMessage(message.message, message.wParam, message.lParam);
}

bool Device::dispatchPending()
{
    Message message;
    while (peekMessage(message)) {
        if (message.message == WM_QUIT)
            return false;
        dispatchMessage(message);
    }
    return true;
}

bool Device::advanceClock(uint64_t ms)
{
    auto* manual = dynamic_cast<ManualClock*>(m_clock.get());
    if (!manual)
        return dispatchPending();
    uint64_t end = manual->nowMs() + ms;
    for (;;) {
        if (!dispatchPending())
            return false;
        uint64_t due = std::numeric_limits<uint64_t>::max();
        for (auto& window : m_windows)
            due = std::min(due, window->nextTimerDue());
        if (due > end)
            break;
        manual->set(std::max(due, manual->nowMs()));
    }
    manual->set(end);
    return dispatchPending();
}

bool Device::quitRequested() const
{
    std::lock_guard guard(m_lock);
    return m_quit.has_value();
}

int Device::exitCode() const
{
    std::lock_guard guard(m_lock);
    return m_quit.value_or(0);
}

void Device::composeFrame()
{
    DeviceContext frame(&m_frame);
    frame.fillRect(m_frame.bounds(), Brush { DEVICE_BACKGROUND });
    for (auto& window : m_windows) {
        if (!window->isVisible())
            continue;
        DeviceContext surface(&window->m_surface);
        Rect r = window->windowRect();
        frame.bitBlt(r.left, r.top, r.width(), r.height(), surface, 0, 0);
    }
    m_display->present(m_frame);
}

void Device::pressKey(uint32_t virtualKey)
{
    keyDown(virtualKey);
    keyUp(virtualKey);
}

void Device::keyDown(uint32_t virtualKey)
{
    if (Window* window = m_keyWindow)
        post({ window, WM_KEYDOWN, virtualKey, 0 });
}

void Device::keyUp(uint32_t virtualKey)
{
    // The key data of a release: repeat count 1, previous state down, transition up.
    if (Window* window = m_keyWindow)
        post({ window, WM_KEYUP, virtualKey, intptr_t(0xC0000001u) });
}

void Device::closeRequested()
{
    // Like the phone's close button, closing the window only hides it: the
    // program goes on and comes forward again when it is started again.
    if (Window* window = m_keyWindow)
        window->showWindow(SW_HIDE);
}

} // namespace platform
