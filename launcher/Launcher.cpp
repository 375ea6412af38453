#include "Launcher.h"

using namespace platform;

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
