#include "Platform.h"

#include "Text.h"

#include "headless/HeadlessDisplay.h"
#include "posix/PosixShell.h"
#include "sdl/SdlDisplay.h"
#include <cstdio>

namespace platform {

int openPlatform(const Module& program, Platform& platform, std::string& error)
{
    DeviceSettings settings;
    if (int result = DeviceSettings::fromEnvironment(settings, error); result != 0)
        return result;

    std::vector<ScriptCommand> commands;
    if (!settings.script.empty())
        if (int result = parseScript(settings.script, commands, error); result != 0)
            return result;

    std::unique_ptr<Display> display;
    HeadlessDisplay* headless = nullptr;
    if (settings.display == DisplayKind::Window) {
        std::string title = utf16ToUtf8(program.loadString(1).value_or(u""));
        display = SdlDisplay::open(settings.width, settings.height, title, program.iconPng(), error);
        if (!display && settings.displayChosen)
            return 2;
        if (!display) {
            // No display server after all: run as a headless device, as on a server.
            std::fprintf(stderr, "melodex: %s; running headless\n", error.c_str());
            error.clear();
            settings.display = DisplayKind::Headless;
        }
    }
    if (!display) {
        auto owned = std::make_unique<HeadlessDisplay>(settings.width, settings.height);
        headless = owned.get();
        display = std::move(owned);
    }
    auto shell = std::make_unique<PosixShell>(settings.browser);
    bool scripted = !settings.script.empty();
    platform.device = std::make_unique<Device>(std::move(settings), std::move(display), std::make_unique<SystemClock>(),
                                               std::move(shell));
    if (scripted)
        platform.script = std::make_unique<ScriptRunner>(*platform.device, *headless, std::move(commands));
    return 0;
}

} // namespace platform
