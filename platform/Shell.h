#pragma once

#include <string>
#include <vector>

namespace platform {

// Starting other programs: the browser with an address, or a program by path.
// Each call reports only whether the start succeeded.
class Shell {
public:
    virtual ~Shell() = default;
    virtual bool openUrl(const std::string& url) = 0;
    virtual bool startProgram(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

} // namespace platform
