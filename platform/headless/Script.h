#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class Device;
class HeadlessDisplay;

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

// Plays a script in real time on its own thread while the program runs, then
// closes the program with exit code 0 unless it has already ended.
class ScriptRunner {
public:
    ScriptRunner(Device&, HeadlessDisplay&, std::vector<ScriptCommand>);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

private:
    void run();

    Device& m_device;
    HeadlessDisplay& m_display;
    std::vector<ScriptCommand> m_commands;
    std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace platform
