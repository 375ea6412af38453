// Hopgate: starts Melodex, or brings the running one forward, and ends at once.
#include "Launcher.h"

#include "platform/headless/HeadlessDisplay.h"
#include "platform/posix/PosixShell.h"

#include <memory>

int main()
{
    // The launcher reads no arguments and shows nothing. It needs the device
    // only to look for Melodex on the same device root and to start programs,
    // so a display that shows nothing stands in for the screen.
    platform::DeviceSettings settings;
    std::string ignored;
    platform::DeviceSettings::fromEnvironment(settings, ignored);
    auto display = std::make_unique<platform::HeadlessDisplay>(settings.width, settings.height);
    auto shell = std::make_unique<platform::PosixShell>(settings.browser);
    platform::Device device(std::move(settings), std::move(display), std::make_unique<platform::SystemClock>(),
                            std::move(shell));
    return hopgateMain(device, melodexBesideThisProgram());
}
