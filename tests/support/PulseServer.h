#pragma once

#include "ChildProcess.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The first program of that name on PATH, or none.
std::string findProgram(const std::string& name);

// A sound server of the test's own: a private socket, a null sink whose
// monitor is the default source, and nothing of the user's session. Extra
// modules come after those two.
class PulseServer {
public:
    PulseServer(const std::filesystem::path& folder, const std::vector<std::string>& modules = {})
        : m_program(findProgram("pulseaudio"))
        , m_socket(folder / "native")
    {
        if (m_program.empty())
            return;
        std::filesystem::create_directories(folder / "run");
        m_environment = { { "HOME", folder.string() },
                          { "XDG_RUNTIME_DIR", (folder / "run").string() },
                          { "PULSE_RUNTIME_PATH", (folder / "run" / "pulse").string() } };
        // This process's clients (SDL, paplay, pactl) find the server here.
        setenv("PULSE_SERVER", ("unix:" + m_socket.string()).c_str(), 1);
        std::vector<std::string> arguments
            = { m_program,
                "-n",
                "--daemonize=yes",
                "--exit-idle-time=120",
                "--use-pid-file=yes",
                "--log-target=file:" + (folder / "pulse.log").string(),
                "-L",
                "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string(),
                "-L",
                "module-null-sink sink_name=melodex_test rate=44100 channels=2" };
        for (const auto& module : modules) {
            arguments.push_back("-L");
            arguments.push_back(module);
        }
        // Started as a daemon, pulseaudio returns once the server is ready.
        // Should this test die before it can stop the server, the server
        // ends by itself two minutes after it last had clients (a shorter
        // time ended it during slow, sanitized runs).
        ChildProcess daemon(arguments, m_environment, folder / "pulse-start.log");
        m_running = daemon.started() && daemon.wait() == 0;
    }
    ~PulseServer()
    {
        if (m_running)
            runCommand({ m_program, "--kill" }, m_environment);
    }
    bool available() const { return !m_program.empty(); }
    bool running() const { return m_running; }

private:
    std::string m_program;
    std::filesystem::path m_socket;
    std::map<std::string, std::string> m_environment;
    bool m_running = false;
};

} // namespace testing_support
