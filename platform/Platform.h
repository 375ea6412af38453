#pragma once

#include "platform/Device.h"
#include "platform/Module.h"
#include "platform/headless/Script.h"

#include <memory>
#include <string>

namespace platform {

// A device opened from the environment, with the script that drives it when
// one is given. The script stops before the device goes away.
struct Platform {
    std::unique_ptr<Device> device;
    std::unique_ptr<ScriptRunner> script;
};

// Opens the device of a program with a window: chooses each facility's
// backend by name from its MELODEX_* setting, so this links every backend.
// Returns 0, or 2 with a one-line reason in error.
int openPlatform(const Module& program, Platform&, std::string& error);

} // namespace platform
