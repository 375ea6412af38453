#include "Launcher.h"

#include "platform/headless/HeadlessDisplay.h"
#include "platform/posix/PosixShell.h"

using namespace platform;

int openLauncherDevice(std::unique_ptr<Device>& device, std::string& error)
{
    DeviceSettings settings;
    if (int result = DeviceSettings::fromEnvironment(settings, error); result != 0)
        return result;
    // The display, script, microphone and messages the settings name are
    // Melodex's: the launcher shows nothing and sends nothing.
    settings.display = "headless";
    settings.script.clear();
    settings.mic.clear();
    settings.sms = "none";
    Backends backends;
    backends.display = std::make_unique<HeadlessDisplay>(settings.width, settings.height);
    backends.clock = std::make_unique<SystemClock>();
    backends.shell = std::make_unique<PosixShell>(settings.browser);
    device = std::make_unique<Device>(std::move(settings), std::move(backends));
    return 0;
}

int hopgateMain(Device& device, const std::filesystem::path& melodexProgram)
{
    if (auto running = device.findWindow(MELODEX_WINDOW_CLASS, MELODEX_WINDOW_TITLE)) {
        device.setForegroundWindow(*running);
        return 0;
    }
    // A missing or broken Melodex is not the launcher's to report.
    if (!melodexProgram.empty())
        device.shell().startProgram(melodexProgram.string(), {});
    return 0;
}

std::filesystem::path melodexBesideThisProgram()
{
    // The link names the file this process runs, wherever it was started from,
    // and never depends on PATH.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        return {};
    return self.parent_path() / "melodex";
}
