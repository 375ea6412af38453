#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The backend names MELODEX_DISPLAY and MELODEX_SMS accept (MELODEX_SMS's
// "spool" with ":DIR" after it). The settings are read and checked against
// these without opening any backend, so a program that opens only some of
// them (the launcher) refuses the same settings as one that opens them all;
// Platform.cpp's tables open a backend for every name, checked as it compiles.
inline constexpr std::array<std::string_view, 2> DISPLAY_NAMES = { "window", "headless" };
inline constexpr std::array<std::string_view, 3> SMS_NAMES = { "modemmanager", "spool", "none" };
// MELODEX_CLOCK: the device's own time, or a clock that only the headless
// script moves (each "wait" moves it on at once), for tests that would
// otherwise sleep through the program's prompts and recordings.
inline constexpr std::array<std::string_view, 2> CLOCK_NAMES = { "system", "script" };
// The kinds of microphone MELODEX_MIC names, the part before its colon; the
// default microphone has the empty name.
inline constexpr std::array<std::string_view, 5> MIC_KINDS = { "", "monitor", "device", "file", "fail" };

// The device the program runs on, as chosen from the environment at start.
struct DeviceSettings {
    std::filesystem::path root;       // the folder that stands for the device's "\"
    std::string display = "headless"; // the display backend's name
    int32_t width = 240;
    int32_t height = 320;
    std::filesystem::path script; // headless only: commands to run while the program runs
    std::string clock = "system"; // one of CLOCK_NAMES; "script" needs a script
    std::string browser = "xdg-open";
    // MELODEX_MIC: empty (the default microphone), "monitor", "device:NAME",
    // "file:PATH" or "fail:CODE".
    std::string mic;
    // The SMS backend (MELODEX_SMS): "modemmanager", "spool:DIR" or "none";
    // empty until chosen, then ModemManager when it answers with a modem.
    std::string sms;
    // Where HTTP requests really go: curl's HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT, comma-separated.
    std::string connectTo;

    // Reads MELODEX_ROOT, MELODEX_DISPLAY, MELODEX_SCREEN, MELODEX_SCRIPT,
    // MELODEX_CLOCK, MELODEX_BROWSER, MELODEX_MIC, MELODEX_SMS and MELODEX_CONNECT_TO; backend
    // names are checked against the names above. Returns 0, or 2 with a
    // one-line reason in error.
    static int fromEnvironment(DeviceSettings&, std::string& error);

    // The entries of a connect-to setting; false when one of them is not of
    // the form HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT.
    static bool parseConnectTo(const std::string& setting, std::vector<std::string>& entries);

    // MELODEX_MIC's kind (one of MIC_KINDS) and what follows its colon.
    std::string micKind() const;
    std::string micArgument() const;
    // The code a "fail:CODE" microphone fails its opens with.
    uint32_t micFailureCode() const;
    // MELODEX_SMS's backend name (one of SMS_NAMES) and what follows its colon.
    std::string smsName() const;
    std::string smsArgument() const;
};

} // namespace platform
