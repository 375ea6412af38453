#pragma once

#include "platform/Shell.h"

namespace platform {

// Starts programs with posix_spawn, never through a shell, so an address is
// handed to the browser as one argument exactly as it is. Started programs
// are reaped in the background.
class PosixShell final : public Shell {
public:
    explicit PosixShell(std::string browser)
        : m_browser(std::move(browser))
    {
    }
    bool openUrl(const std::string& url) override;
    bool startProgram(const std::string& program, const std::vector<std::string>& arguments) override;

private:
    std::string m_browser;
};

} // namespace platform
