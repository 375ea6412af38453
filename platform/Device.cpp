/*
 * Runs the phone's message loop and owns what feeds it: windows, scheduled callbacks, worker
 * threads and the channels other instances call in on. Other threads leave work under m_lock and
 * wake the loop; nextMessage then hands out one message at a time, and dispatchMessage passes it
 * to its window. Windows are kept without a lock, so creating, looking up and composing them
 * belong to the loop's thread. Timers and callbacks are read from the backend clock, which also
 * decides how long an idle loop sleeps.
 */
#include "platform/Device.h"

#include "platform/none/NoneHttp.h"
#include "platform/none/NoneSms.h"

#include "platform/Text.h"
#include "platform/headless/HeadlessCapture.h"
#include "platform/headless/HeadlessSound.h"

#include <limits>

namespace platform {

namespace {

constexpr Color DEVICE_BACKGROUND = rgb(24, 24, 24);
// The same value as NO_TIMER_DUE, so releaseIdleWaiters can hand on what nextDue returns
// unchanged.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

} // namespace

Device::Device(DeviceSettings settings, Backends backends)
    : m_settings(std::move(settings))
    , m_backends(std::move(backends))
    , m_frame(m_backends.display->width(), m_backends.display->height(), DEVICE_BACKGROUND)
{
    if (!m_backends.capture)
        m_backends.capture = std::make_unique<HeadlessCapture>();
    if (!m_backends.sound)
        m_backends.sound = std::make_unique<HeadlessSound>();
    // A device built without SMS has none, like one whose MELODEX_SMS says "none".
    if (!m_backends.sms)
        m_backends.sms = std::make_unique<NoneSms>();
    if (!m_backends.http)
        m_backends.http = std::make_unique<NoneHttp>();
    m_backends.display->present(m_frame);
}

// Workers first, while everything they may post into still stands; then the
// channels, whose threads post into this device too.
Device::~Device()
{
    stopWorkers();
    m_channels.clear();
    // Whoever still waits on whenIdle gets NO_TIMER_DUE here; a promise destroyed unanswered would
    // make their get() throw instead.
    releaseIdleWaiters(true);
}

// Splits at backslashes and appends the parts one by one: "\Application Data\Melodex\log.txt"
// gives an empty part, which is skipped, then three names below root. An empty path gives root
// itself.
std::filesystem::path Device::filePath(const std::filesystem::path& root, std::string_view devicePath)
{
    std::filesystem::path path = root;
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
    Rect rect { 0, 0, m_backends.display->width(), m_backends.display->height() };
    auto window = std::make_unique<Window>(*this, std::move(className), std::move(title), std::move(proc), rect);
    Window* created = window.get();
    // Taking the instance is one step: of two programs started at the same
    // moment, the one that loses gets no window. A device that cannot make the
    // channel still gets its window, only without being found by others.
    std::unique_ptr<InstanceChannel> channel;
    auto result = InstanceChannel::listen(
        InstanceChannel::socketPath(m_settings.root, created->className(), created->title()),
        [this, created] {
            // Posted, not sent, so the window handles the activation on the loop's thread and not
            // on the channel's.
            post({ created, WM_ACTIVATE, WA_ACTIVE, 0 });
        },
        channel);
    if (result == InstanceChannel::TAKEN)
        return nullptr;
    if (channel)
        m_channels.push_back(std::move(channel));
    // The window is listed and may already hold the keys before WM_CREATE is sent, so its handler
    // can find it through the device.
    m_windows.push_back(std::move(window));
    // The first window created gets the key input, and later ones do not take it over.
    if (!m_keyWindow)
        m_keyWindow = created;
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

// The loop sleeps either on m_wakeup or inside the display, so both are woken. The message is
// queued first, so the woken loop finds it.
void Device::post(Message message)
{
    {
        std::lock_guard guard(m_lock);
        m_posted.push_back(message);
    }
    m_wakeup.notify_all();
    m_backends.display->interruptWait();
}

void Device::postQuitMessage(int exitCode)
{
    {
        std::lock_guard guard(m_lock);
        // The first request wins: after postQuitMessage(3), a later postQuitMessage(0) leaves the
        // exit code at 3.
        if (!m_quit)
            m_quit = exitCode;
    }
    m_wakeup.notify_all();
    m_backends.display->interruptWait();
}

// The flag outlasts the notification, so a wake that comes while the loop is still busy cuts its
// next sleep short.
void Device::wake()
{
    {
        std::lock_guard guard(m_lock);
        m_woken = true;
    }
    m_wakeup.notify_all();
    m_backends.display->interruptWait();
}

bool Device::nextMessage(Message& message, bool wait)
{
    for (;;) {
        m_backends.display->pollEvents(*this);
        runDueCallbacks();
        {
            std::unique_lock guard(m_lock);
            if (!m_posted.empty()) {
                message = m_posted.front();
                m_posted.pop_front();
                return true;
            }
            // m_quit is never cleared, so once the posted messages have run out every further call
            // reports the quit again.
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
        uint64_t now = m_backends.clock->nowMs();
        for (auto& window : m_windows) {
            uintptr_t id = 0;
            if (window->takeDueTimer(now, id)) {
                message = { window.get(), WM_TIMER, id, 0 };
                return true;
            }
        }
        // Reached only when this pass found no message, quit, repaint or due timer, which is what
        // whenIdle promises.
        releaseIdleWaiters();
        if (!wait)
            return false;

        // Sleep until something can happen: input, a post from another
        // thread, or the next timer or scheduled callback. An idle program
        // with nothing due sleeps until it is woken.
        uint64_t due = nextDue();
        // With now at 1000, a due time of 1250 gives a sleep of 250 ms, and one of 990, already
        // past, gives 0.
        uint64_t timeout = due == NEVER ? NEVER : (due > now ? due - now : 0);
        if (m_backends.display->waitsForInput()) {
            {
                std::lock_guard guard(m_lock);
                if (m_woken || !m_posted.empty() || m_quit) {
                    m_woken = false;
                    continue;
                }
            }
            m_backends.display->waitForInput(*this, timeout);
        } else {
            std::unique_lock guard(m_lock);
            auto ready = [this] { return m_woken || !m_posted.empty() || m_quit.has_value(); };
            // NEVER needs the untimed wait: as a signed millisecond count it would turn negative,
            // and wait_for would return at once, over and over.
            if (timeout == NEVER)
                m_wakeup.wait(guard, ready);
            else
                m_wakeup.wait_for(guard, std::chrono::milliseconds(timeout), ready);
        }
        std::lock_guard guard(m_lock);
        m_woken = false;
    }
}

std::shared_future<uint64_t> Device::whenIdle()
{
    std::shared_future<uint64_t> idle;
    {
        std::lock_guard guard(m_lock);
        m_idleWaiters.emplace_back();
        idle = m_idleWaiters.back().get_future().share();
    }
    // Wakes the loop after the waiter is listed, so even a sleeping loop makes another pass and
    // answers it.
    wake();
    return idle;
}

void Device::releaseIdleWaiters(bool closing)
{
    std::vector<std::promise<uint64_t>> waiters;
    {
        std::lock_guard guard(m_lock);
        waiters.swap(m_idleWaiters);
    }
    if (waiters.empty())
        return;
    // Worked out after m_lock is released, because nextDue takes that lock itself.
    uint64_t due = closing ? NO_TIMER_DUE : nextDue();
    for (auto& waiter : waiters)
        waiter.set_value(due);
}

size_t Device::busyWorkers() const
{
    std::lock_guard guard(m_workersLock);
    // Finished workers stay listed until the next startWorker, so the list's size alone would
    // count too many.
    return size_t(std::count_if(m_workers.begin(), m_workers.end(),
                                [](const Worker& worker) { return !worker.finished->load(); }));
}

void Device::runDueCallbacks()
{
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard guard(m_lock);
            if (m_scheduled.empty() || m_scheduled.begin()->first.first > m_backends.clock->nowMs())
                return;
            callback = std::move(m_scheduled.begin()->second);
            m_scheduled.erase(m_scheduled.begin());
        }
        // Runs without m_lock and already off the schedule, so it may post, schedule or cancel.
        // The clock is read again each turn, so a callback it schedules with no delay runs in this
        // same call.
        callback();
    }
}

uint64_t Device::nextDue() const
{
    uint64_t due = NEVER;
    for (auto& window : m_windows)
        due = std::min(due, window->nextTimerDue());
    std::lock_guard guard(m_lock);
    if (!m_scheduled.empty())
        due = std::min(due, m_scheduled.begin()->first.first);
    return due;
}

Device::ScheduleId Device::schedule(uint64_t delayMs, std::function<void()> callback)
{
    ScheduleId id;
    {
        std::lock_guard guard(m_lock);
        id = ++m_lastScheduleId;
        // At clock time 5000 a delay of 200 is filed under 5200. Ids start at 1 and rise, which
        // keeps callbacks with equal due times in order.
        m_scheduled.emplace(std::make_pair(m_backends.clock->nowMs() + delayMs, id), std::move(callback));
    }
    // The new callback may fall due before the time the loop is sleeping towards, so it must work
    // out its timeout again.
    wake();
    return id;
}

bool Device::cancelScheduled(ScheduleId id)
{
    std::lock_guard guard(m_lock);
    // The map is sorted by due time first, so an id can only be found by walking it.
    for (auto it = m_scheduled.begin(); it != m_scheduled.end(); ++it)
        if (it->first.second == id) {
            m_scheduled.erase(it);
            return true;
        }
    return false;
}

void Device::startWorker(std::function<void(std::stop_token)> work)
{
    std::lock_guard guard(m_workersLock);
    // Finished workers are joined here, so the list stays as short as the work in flight.
    m_workers.remove_if([](const Worker& worker) { return worker.finished->load(); });
    // Shared by the thread and its list entry. Work must not throw: an exception leaving a thread
    // ends the program.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({ std::jthread([work = std::move(work), finished](std::stop_token token) {
                              work(std::move(token));
                              *finished = true;
                          }),
                          finished });
}

void Device::stopWorkers()
{
    // Moved to a local list so the joins happen without m_workersLock; a worker that calls
    // startWorker or busyWorkers while winding down would otherwise block for good.
    std::list<Worker> workers;
    {
        std::lock_guard guard(m_workersLock);
        workers.swap(m_workers);
    }
    // Ask them all first, so they wind down side by side; the list's
    // destruction then joins each.
    for (auto& worker : workers)
        worker.thread.request_stop();
}

bool Device::getMessage(Message& message)
{
    // A waiting nextMessage returns only with a message, so its result says nothing; WM_QUIT is
    // the sign to end.
    nextMessage(message, true);
    return message.message != WM_QUIT;
}

bool Device::peekMessage(Message& message)
{
    // A quit request counts as a message here: the result is true and the message is WM_QUIT.
    return nextMessage(message, false);
}

intptr_t Device::dispatchMessage(const Message& message)
{
    // WM_QUIT carries no window and is dropped here.
    if (!message.window)
        return 0;
    return message.window->sendMessage(message.message, message.wParam, message.lParam);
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
    // Copied in order of creation, so a later window covers an earlier one.
    for (auto& window : m_windows) {
        if (!window->isVisible())
            continue;
        DeviceContext surface(&window->m_surface);
        Rect r = window->windowRect();
        frame.bitBlt(r.left, r.top, r.width(), r.height(), surface, 0, 0);
    }
    m_backends.display->present(m_frame);
}

void Device::keyDown(uint32_t virtualKey)
{
    // Read once, so the window tested is the one posted to. Keys pressed before there is a window
    // are dropped.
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
    // On a desktop, closing the window ends the program, as its own exit does.
    // The phone's close message is not sent: the program keeps that answered
    // as the phone did.
    postQuitMessage(0);
}

} // namespace platform
