// Hopgate: starts Melodex, or brings the running one forward, and ends at once.
#include "Launcher.h"

// The launcher reads no arguments, shows nothing and always ends with 0. It
// opens the device only to look for Melodex on the same device root and to
// start programs, so no display opens.
int main()
{
    std::unique_ptr<platform::Device> device;
    std::string error;
    if (openLauncherDevice(device, error) != 0)
        return 0; // settings Melodex itself would refuse: nothing to start it on
    return hopgateMain(*device, melodexBesideThisProgram());
}
