/*
 * Starts programs from an argument vector without waiting for them to end; a URL takes the same
 * path, as the browser's sole argument.
 */
#include "platform/posix/PosixShell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace platform {

bool PosixShell::startProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // An ended child stays a zombie until it is waited for; a detached thread does this so the
    // caller need not block.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool PosixShell::openUrl(const std::string& url)
{
    return startProgram(m_browser, { url });
}

} // namespace platform
