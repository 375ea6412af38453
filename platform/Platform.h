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

enum class PlatformUse {
    Program,        // a program with a window, shown on the chosen display
    WithoutDisplay, // a program without a window (the launcher): no display opens
};

// Chooses each facility's backend by name from its MELODEX_* setting.
// Returns 0, or 2 with a one-line reason in error.
int openPlatform(const Module& program, Platform&, std::string& error, PlatformUse = PlatformUse::Program);

} // namespace platform
