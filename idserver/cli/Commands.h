#pragma once

#include <string>
#include <vector>

namespace idserver {

// The program's commands; each returns the process exit code.
int runCommand(const std::vector<std::string>& args);

} // namespace idserver
