/*
 * Reads a headless script into a list of commands and then plays that list against a running
 * program from a second thread. Parsing checks the whole text first, so a bad line is reported
 * before any command has run. The player holds one lock while it works and gives it up only inside
 * its waits on the condition variable; that is where a stop from the destructor gets in. Shots and
 * clock steps first wait for the message loop to fall idle, and the end of the list posts the quit
 * message.
 */
#include "platform/headless/Script.h"

#include "platform/DeviceDriver.h"

#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Images.h"
#include "platform/headless/HeadlessDisplay.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace platform {

namespace {

// The longest wait the script's clock can measure from now without overflowing.
const uint64_t MAX_WAIT_MS = uint64_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration::max()).count() / 2);

// Waits until the program has handled and painted everything sent before, so
// that a shot shows what the keys before it led to. Gives up when the script
// is stopped. The next timer's due time comes with it.
std::optional<uint64_t> waitUntilIdle(Device& device, std::unique_lock<std::mutex>& guard,
                                      std::condition_variable& stopped, const bool& stop)
{
    std::shared_future<uint64_t> idle = device.whenIdle();
    // The future is only polled; the waiting is done on the condition variable, which releases the
    // lock for that millisecond so the destructor can set the flag.
    while (idle.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (stopped.wait_for(guard, std::chrono::milliseconds(1), [&] { return stop; }))
            return std::nullopt;
    return idle.get();
}

} // namespace

// Names are tried first, then a single digit, then a number. So "8" is the digit key 8, while "08"
// is the key with code 8.
uint32_t keyCodeFromName(const std::string& name)
{
    static const std::map<std::string, uint32_t> names = {
        { "F1", VK_F1 },
        { "F2", VK_F2 },
        { "F3", VK_F3 },
        { "TALK", VK_F3 },
        { "UP", VK_UP },
        { "DOWN", VK_DOWN },
        { "LEFT", VK_LEFT },
        { "RIGHT", VK_RIGHT },
        { "RETURN", VK_RETURN },
        { "ENTER", VK_RETURN },
        { "ESCAPE", VK_ESCAPE },
        { "BACK", VK_BACK },
        { "DELETE", VK_DELETE },
        { "CLEAR", VK_CLEAR },
        { "VOLUME_UP", VK_VOLUME_UP },
        { "VOLUME_DOWN", VK_VOLUME_DOWN },
    };
    std::string upper;
    for (char c : name)
        upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    if (auto it = names.find(upper); it != names.end())
        return it->second;
    if (upper.size() == 1 && std::isdigit(static_cast<unsigned char>(upper[0])))
        return uint32_t(VK_0 + (upper[0] - '0'));
    // Three digits at most keep stoul from throwing on overflow. "00" and anything from 256 to 999
    // give 0, the answer for an unknown key.
    if (upper.size() >= 2 && upper.size() <= 3 && std::all_of(upper.begin(), upper.end(), ::isdigit)) {
        unsigned long code = std::stoul(upper);
        return code > 0 && code < 256 ? uint32_t(code) : 0;
    }
    return 0;
}

// Commands are appended as their lines are read, so after a failure the list still holds those
// from the lines before it.
int parseScript(const std::filesystem::path& path, std::vector<ScriptCommand>& commands, std::string& error)
{
    std::error_code ignored;
    // Opening a folder as a stream can succeed on POSIX and would then read as an empty script. A
    // missing path gives false here and fails at the open below.
    if (std::filesystem::is_directory(path, ignored)) {
        error = path.string() + ": is a folder, not a script";
        return 2;
    }
    std::ifstream in(path);
    if (!in) {
        error = path.string() + ": cannot read the script";
        return 2;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string verb, argument, extra;
        // Words that are missing stay empty. File names cannot contain blanks, and a # after a
        // command counts as a word: "key F1 # note" is refused.
        words >> verb >> argument >> extra;
        auto fail = [&](const std::string& reason) {
            error = path.string() + ":" + std::to_string(number) + ": " + reason;
            return 2;
        };
        if (verb.empty() || verb[0] == '#')
            continue;
        if (!extra.empty())
            return fail("too many words in '" + line + "'");
        if (verb == "wait") {
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would be mistaken for a new one.
            errno = 0;
            unsigned long long ms = std::strtoull(argument.c_str(), &end, 10);
            // The end check refuses "10ms"; the first-digit check refuses "-5", which strtoull
            // would accept and wrap to a huge number.
            if (argument.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(argument[0])))
                return fail("wait needs a number of milliseconds");
            if (errno == ERANGE || ms > MAX_WAIT_MS)
                return fail("wait " + argument + " is longer than the clock can count (at most "
                            + std::to_string(MAX_WAIT_MS) + " ms)");
            commands.push_back({ ScriptCommand::WAIT, ms, 0, {} });
        } else if (verb == "key") {
            uint32_t code = keyCodeFromName(argument);
            if (code == 0)
                return fail("unknown key '" + argument + "'");
            commands.push_back({ ScriptCommand::KEY, 0, code, {} });
        } else if (verb == "shot" || verb == "until") {
            if (argument.empty())
                return fail(verb + " needs a file name");
            commands.push_back({ verb == "shot" ? ScriptCommand::SHOT : ScriptCommand::UNTIL, 0, 0, argument });
        } else {
            return fail("unknown command '" + verb + "' (use wait, until, key or shot)");
        }
    }
    return 0;
}

ScriptRunner::ScriptRunner(Device& device, HeadlessDisplay& display, std::vector<ScriptCommand> commands,
                           ManualClock* clock)
    : m_device(device)
    , m_display(display)
    , m_commands(std::move(commands))
    , m_clock(clock)
{
    // Started in the body, when every member the thread uses has been initialised.
    m_thread = std::thread([this] { run(); });
}

// Joins the thread, so the device and the display must still exist here. A key press or a picture
// being written is finished first, because the lock is held throughout.
ScriptRunner::~ScriptRunner()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

void ScriptRunner::run()
{
    // The script starts with the program's message loop: keys sent before its
    // window exists would reach nobody.
    {
        std::unique_lock guard(m_lock);
        if (!waitUntilIdle(m_device, guard, m_stopped, m_stop))
            return;
    }
    for (const auto& command : m_commands) {
        std::unique_lock guard(m_lock);
        // Notices a stop that cut short a real-time wait, which leaves its case the same way
        // whether it ran out or was interrupted.
        if (m_stop)
            return;
        switch (command.kind) {
        case ScriptCommand::WAIT:
            if (m_clock) {
                if (!advanceClock(command.waitMs, guard))
                    return;
            } else {
                m_stopped.wait_for(guard, std::chrono::milliseconds(command.waitMs), [this] { return m_stop; });
            }
            break;
        case ScriptCommand::UNTIL:
            // Another program says when by making the file; nothing tells this
            // one, so it looks every 20 ms.
            while (!std::filesystem::exists(command.file))
                if (m_stopped.wait_for(guard, std::chrono::milliseconds(20), [this] { return m_stop; }))
                    return;
            break;
        case ScriptCommand::KEY:
            DeviceDriver(m_device).pressKey(command.key);
            break;
        case ScriptCommand::SHOT:
            if (!waitUntilIdle(m_device, guard, m_stopped, m_stop))
                return;
            if (!writePng(m_display.snapshot(), command.file)) {
                // A script that cannot do what it says ends the program as a failure.
                std::fprintf(stderr, "melodex: script: cannot write the shot %s\n", command.file.c_str());
                // Returning right after this keeps the quit message with code 0 at the end from
                // following it.
                m_device.postQuitMessage(2);
                return;
            }
            break;
        }
    }
    m_device.postQuitMessage(0);
}

// The two references belong to one clock wait, so its steps share a single grace period. It starts
// when a worker is first seen busy and is not restarted: if that was at 2 s of real time, the wait
// stops holding for workers at 12 s, even for one that began at 9 s.
std::optional<uint64_t> ScriptRunner::settle(std::unique_lock<std::mutex>& guard, bool& workersHeld,
                                             std::chrono::steady_clock::time_point& workersSince)
{
    for (;;) {
        std::optional<uint64_t> due = waitUntilIdle(m_device, guard, m_stopped, m_stop);
        if (!due || !workersHeld || m_device.busyWorkers() == 0)
            return due;
        // What a worker posts when it ends makes the loop busy again: idle
        // is looked at again after it.
        auto now = std::chrono::steady_clock::now();
        if (workersSince == std::chrono::steady_clock::time_point {})
            workersSince = now;
        if (now - workersSince >= std::chrono::milliseconds(WORKER_GRACE_MS)) {
            workersHeld = false;
            return due;
        }
        if (m_stopped.wait_for(guard, std::chrono::milliseconds(1), [this] { return m_stop; }))
            return std::nullopt;
    }
}

bool ScriptRunner::advanceClock(uint64_t ms, std::unique_lock<std::mutex>& guard)
{
    // With the clock at 1000, a wait of 500 and timers due at 1200 and 1700, the clock goes to
    // 1200, settles, and then goes to 1500; the second timer is left for a later wait.
    uint64_t end = m_clock->nowMs() + ms;
    bool workersHeld = true;
    std::chrono::steady_clock::time_point workersSince {};
    for (;;) {
        std::optional<uint64_t> due = settle(guard, workersHeld, workersSince);
        if (!due)
            return false;
        // A timer due exactly at the end is not past it, so it is still delivered inside this
        // wait.
        if (*due > end)
            break;
        // A due time already passed is being delivered: settle again.
        if (*due > m_clock->nowMs())
            m_clock->set(*due);
        m_device.wake();
    }
    m_clock->set(end);
    m_device.wake();
    // Lets whatever the last move set off finish before the next command; false here again means
    // the script was stopped.
    return settle(guard, workersHeld, workersSince).has_value();
}

} // namespace platform
