#pragma once

#include <string>
#include <vector>

#include "cli/CommandOptions.h"

namespace idserver {

// The program's commands; each returns the process exit code.
int runCommand(const std::vector<std::string>& args);

// One command each, its arguments already parsed (runCommand's table).
int indexCommand(const CommandOptions& args);
int demoCommand(const CommandOptions& args);
int serveCommand(const CommandOptions& args);
int identifyCommand(const CommandOptions& args);
int tracklistCommand(const CommandOptions& args);
int listCommand(const CommandOptions& args);
int removeCommand(const CommandOptions& args);
int compactCommand(const CommandOptions& args);
int duplicatesCommand(const CommandOptions& args);

} // namespace idserver
