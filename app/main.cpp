#include "MainWindow.h"
#include "platform/Messages.h"
#include "platform/Platform.h"
#include "resources/Programs.h"

#include <cstdio>

// The program takes no options: the device it runs on is chosen through the
// MELODEX_* environment settings.
int main()
{
    platform::Platform platform;
    std::string error;
    if (int result = platform::openPlatform(melodexModule(), platform, error); result != 0) {
        std::fprintf(stderr, "melodex: %s\n", error.c_str());
        return result;
    }
    return melodexMain(*platform.device, melodexModule(), platform::SW_SHOWNORMAL);
}
