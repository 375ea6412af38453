/*
 * Runs other programs for the tests and collects what they print. The constructor spawns a process
 * with its output going to a file, and running() and wait() find out when it has ended. Once
 * m_ended is set, the process has been reaped and its pid is no longer signalled or waited for,
 * since the system may give that number to another process.
 */
#include "ChildProcess.h"

#include "TestDevice.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::map<std::string, std::string>& environment, const std::filesystem::path& output)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Inherited variables that the caller names are left out here and added below only with a
        // non-empty value, so an empty value unsets a variable.
        if (!environment.count(entry.substr(0, entry.find('='))))
            variables.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (!value.empty())
            variables.push_back(name + "=" + value);
    // These hold pointers into variables and arguments, which must therefore stay unchanged until
    // the spawn. Both lists need the closing null.
    std::vector<char*> envp, argv;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = command;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open, so that errors go to the same file and share its write position
    // instead of overwriting the output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // A child not yet reaped is killed and waited for, so it neither outlives the object nor stays
    // behind as a zombie.
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
}

bool ChildProcess::running()
{
    if (m_pid <= 0 || m_ended)
        return false;
    // With WNOHANG the call returns 0 while the child runs. When it returns the pid, m_status
    // holds the result that wait() decodes.
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_ended = true;
    return !m_ended;
}

// Gives the exit code, or -1 if the process never started, was ended by a signal or outran the
// limit, in which case it is killed here.
int ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    if (!eventually([this] { return !running(); }, limit)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_ended = true;
        return -1;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::signal(int number)
{
    if (m_pid > 0 && !m_ended)
        kill(m_pid, number);
}

// An empty result can mean a failure as well as a program that printed nothing.
std::string runCommand(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment)
{
    TemporaryFolder folder;
    ChildProcess child(command, environment, folder.path() / "out");
    if (child.wait() != 0)
        return "";
    return readFile(folder.path() / "out");
}

std::string programOutput(const std::filesystem::path& output)
{
    // The table: a rule of dashes, "Suppressions used:", its rows, a second
    // rule of dashes and an empty line.
    std::string text = readFile(output);
    const std::string rule = "-----------------------------------------------------\n";
    size_t table;
    while ((table = text.find(rule + "Suppressions used:\n")) != std::string::npos) {
        // The search starts past the opening rule, which would otherwise be found as its own end.
        size_t end = text.find(rule, table + rule.size());
        // Without a closing rule the text is kept as it is; going on would find the same table
        // forever.
        if (end == std::string::npos)
            break;
        end += rule.size();
        if (text.compare(end, 1, "\n") == 0)
            ++end;
        text.erase(table, end - table);
    }
    return text;
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Inherited MELODEX_ variables are first set to empty, which ChildProcess takes as unset, and the
// entries are then laid over them, so the caller's own settings do not leak into the child.
// Entries split at the first equals sign: "A=b=c" gives A the value "b=c".
std::map<std::string, std::string> settingsOf(const std::vector<std::string>& entries)
{
    std::map<std::string, std::string> settings;
    for (char** e = environ; *e; ++e)
        if (std::string entry = *e; entry.rfind("MELODEX_", 0) == 0)
            settings[entry.substr(0, entry.find('='))] = "";
    for (const auto& entry : entries)
        settings[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    return settings;
}

} // namespace testing_support
