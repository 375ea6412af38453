#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class Device;
class HeadlessDisplay;
class ManualClock;

// One line of a headless script: "wait MS", "until FILE" (waits until the file
// exists: another program says when), "key NAME-OR-CODE", "shot FILE.png".
// Blank lines and lines starting with # are skipped.
struct ScriptCommand {
    enum Kind { WAIT, UNTIL, KEY, SHOT } kind;
    uint64_t waitMs = 0;
    uint32_t key = 0;
    std::filesystem::path file;
};

// Reads a script. Returns 0, or 2 with "FILE:LINE: reason" in error.
int parseScript(const std::filesystem::path&, std::vector<ScriptCommand>&, std::string& error);

// The virtual-key code of a key name (F1, UP, RETURN, 0-9 ...) or of a decimal
// code of two or more digits; 0 when the name is unknown.
uint32_t keyCodeFromName(const std::string&);

// Plays a script on its own thread while the program runs, then closes the
// program with exit code 0 unless it has already ended.
//
// On the system clock a "wait" lasts that long in real time. Given the
// device's manual clock (MELODEX_CLOCK=script), a "wait" moves that clock on
// at once instead, stepping to each timer and scheduled callback in between
// so that each runs at its due time, as on the phone. Before each step the
// program settles: the loop has delivered everything and the workers (a
// recording starting, an upload, a picture) have finished, so what they post
// comes at the device time it would have come. A worker that is still busy
// after WORKER_GRACE_MS of real time (a service that never answers) holds
// the clock no longer in that wait: the program's own time limits then run
// on the clock.
class ScriptRunner {
public:
    static constexpr uint64_t WORKER_GRACE_MS = 10000;

    // `clock`, when given, is the device's manual clock, which the script then moves.
    ScriptRunner(Device&, HeadlessDisplay&, std::vector<ScriptCommand>, ManualClock* clock = nullptr);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

private:
    void run();
    // Moves the manual clock ms on, as described above. False when the script is stopped.
    bool advanceClock(uint64_t ms, std::unique_lock<std::mutex>& guard);
    // Waits until the loop is idle and returns when the next timer falls due,
    // or nothing when the script is stopped meanwhile.
    std::optional<uint64_t> settle(std::unique_lock<std::mutex>& guard, bool& workersHeld,
                                   std::chrono::steady_clock::time_point& workersSince);

    Device& m_device;
    HeadlessDisplay& m_display;
    std::vector<ScriptCommand> m_commands;
    ManualClock* m_clock;
    std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace platform
