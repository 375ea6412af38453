#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// Another program run by a test: started directly (never through a shell)
// with this process's environment plus the given settings, its output in a
// file. Killed when the object goes unless it has ended.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    bool running();
    // The exit status, or -1 when it did not end within limit (it is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void signal(int number);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_ended = false;
};

// The settings a test gives a program, as "NAME=value" entries (an empty
// value removes the variable); the MELODEX_* settings of the test itself are
// not passed on.
std::map<std::string, std::string> settingsOf(const std::vector<std::string>& entries);

// What a program printed, read from its output file, without the table of
// leak suppressions that LeakSanitizer appends when a sanitizer build ends:
// that table is the test build's, never the program's.
std::string programOutput(const std::filesystem::path& output);

// Runs a command to its end and returns what it printed; empty on failure.
std::string runCommand(const std::vector<std::string>& command,
                       const std::map<std::string, std::string>& environment = {});

// Polls condition (a program's file or window appearing) until it holds or
// limit passes: for waiting on other processes, which post nothing to us.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace testing_support
