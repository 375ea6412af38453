#include "MainWindow.h"
#include "history/HistoryExport.h"
#include "platform/Messages.h"
#include "platform/Platform.h"
#include "platform/StopSignals.h"
#include "resources/Programs.h"
#include "shell/Version.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr char USAGE[] = "Usage: melodex [--help | --version | --export-history [FILE]]\n"
                         "Identifies the song playing nearby. Environment variables describe the device\n"
                         "it runs on (the README tells more):\n"
                         "  MELODEX_ROOT        folder that stands for the device's root\n"
                         "  MELODEX_DISPLAY     window (the default) or headless\n"
                         "  MELODEX_SCREEN      240x320 (the default), 320x240 or 320x320\n"
                         "  MELODEX_SCRIPT      headless only: a file of 'wait MS', 'until FILE',\n"
                         "                      'key NAME' and 'shot FILE.png' commands\n"
                         "  MELODEX_CLOCK       system (the default) or script: only the script's\n"
                         "                      waits move the device's clock, at once\n"
                         "  MELODEX_BROWSER     program that opens links (xdg-open)\n"
                         "  MELODEX_MIC         what the microphone hears: unset (the default capture\n"
                         "                      device), monitor (what this computer plays),\n"
                         "                      device:NAME, file:PATH (a WAV file) or fail:CODE\n"
                         "  MELODEX_SMS         how Share ID sends: modemmanager, spool:DIR or none\n"
                         "  MELODEX_CONNECT_TO  where requests really go, as HOST:PORT:CONNECT-TO-HOST:\n"
                         "                      CONNECT-TO-PORT entries separated by commas\n"
                         "melodex --export-history [FILE] writes the saved songs as CSV to FILE or to\n"
                         "standard output, and ends.\n";

} // namespace

// The program itself reads no arguments: only --help and --version are
// answered, before any window opens; the device it runs on is chosen through
// the MELODEX_* environment settings.
int main(int argc, char** argv)
{
    if (argc > 1) {
        std::string_view option = argv[1];
        if (argc == 2 && option == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Reads the saved songs of MELODEX_ROOT and ends: no window, no
        // instance check, so it works while the program runs.
        if (option == "--export-history" && argc <= 3) {
            platform::DeviceSettings settings;
            std::string ignored; // only the root matters here; the other settings are the program's
            platform::DeviceSettings::fromEnvironment(settings, ignored);
            return HistoryExport::run(settings.root, argc == 3 ? argv[2] : "");
        }
        if (argc == 2 && option == "--version") {
            std::printf("%s version %s\n", PRODUCT_NAME, PRODUCT_VERSION);
            return 0;
        }
        std::fprintf(stderr, "melodex: unknown argument '%s' (melodex --help tells the options)\n", argv[1]);
        return 2;
    }
    // Before the platform starts any thread: each inherits the blocked signals.
    platform::StopSignals::blockInThisThread();
    platform::Platform platform;
    std::string error;
    if (int result = platform::openPlatform(melodexModule(), platform, error); result != 0) {
        std::fprintf(stderr, "melodex: %s\n", error.c_str());
        return result;
    }
    platform::StopSignals stopSignals(*platform.device);
    return melodexMain(*platform.device, melodexModule(), platform::SW_SHOWNORMAL);
}
