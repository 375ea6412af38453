// Hopgate: starts Melodex, or brings the running one forward, and ends at once.
#include "Launcher.h"

#include "platform/Platform.h"
#include "resources/Programs.h"

// The launcher reads no arguments, shows nothing and always ends with 0. It
// opens the device only to look for Melodex on the same device root and to
// start programs, so no display opens.
int main()
{
    platform::Platform platform;
    std::string error;
    if (platform::openPlatform(hopgateModule(), platform, error, platform::PlatformUse::WithoutDisplay) != 0)
        return 0; // settings Melodex itself would refuse: nothing to start it on
    return hopgateMain(*platform.device, melodexBesideThisProgram());
}
