/*
 * Looks a program up in the PATH folders, in order, and gives the first executable match.
 */
#include "PulseServer.h"

#include <cstdlib>
#include <unistd.h>

namespace testing_support {

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // After the last folder this passes dirs.size(), which ends the loop.
        start = end + 1;
    }
    return "";
}

} // namespace testing_support
