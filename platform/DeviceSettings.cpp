/*
 * Turns environment variables into device settings, refusing bad values before anything is opened
 * with them. fromEnvironment() works through the variables in order and stops at the first bad
 * one, with a message and 2; fields filled before that keep their new values. Display and script
 * are settled first, because the clock check depends on the script. The microphone and SMS
 * settings are stored as their raw text, and the accessors split them again at each call.
 */
#include "platform/DeviceSettings.h"

#include "platform/Capture.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>

namespace platform {

namespace {

// A setting "NAME" or "NAME:ARGUMENT", split at its first colon.
std::pair<std::string, std::string> parts(const std::string& setting)
{
    size_t colon = setting.find(':');
    if (colon == std::string::npos)
        return { setting, "" };
    // Later colons stay in the argument: "file:/a:b" gives "file" and "/a:b".
    return { setting.substr(0, colon), setting.substr(colon + 1) };
}

// Accepts only text that is a number from end to end: empty text, "12x", "-1" and values too large
// for 32 bits fail. Zero fails too, since it would mean success. The code may be overwritten even
// when the result is false.
bool parseCode(const std::string& text, uint32_t& code)
{
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), code);
    return failure == std::errc() && end == text.data() + text.size() && code != MMSYSERR_NOERROR;
}

bool validMic(const std::string& mic)
{
    auto [kind, argument] = parts(mic);
    uint32_t code = 0;
    // Comparing the whole setting with its kind refuses a stray colon, as in "monitor:" or ":".
    if (kind == "" || kind == "monitor")
        return mic == kind;
    if (kind == "device" || kind == "file")
        return !argument.empty();
    return kind == "fail" && parseCode(argument, code);
}

bool isOneOf(std::span<const std::string_view> names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "'a', 'b' or 'c'", for the message that names a setting's choices.
std::string choices(std::span<const std::string_view> names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // Three names are joined with ", " before the second and " or " before the third; two get
        // only " or ".
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + std::string(names[i]) + "'";
    }
    return text;
}

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int DeviceSettings::fromEnvironment(DeviceSettings& settings, std::string& error)
{
    settings.root = variable("MELODEX_ROOT");
    if (settings.root.empty()) {
        std::filesystem::path data = variable("XDG_DATA_HOME");
        if (data.empty())
            data = std::filesystem::path(variable("HOME")) / ".local" / "share";
        settings.root = data / "melodex" / "device";
    }

    settings.script = variable("MELODEX_SCRIPT");
    std::string display = variable("MELODEX_DISPLAY");
    // The headless display runs only when asked for, by name or by a script:
    // a program meant for a window that cannot open must say so, not run unseen.
    if (display.empty())
        display = settings.script.empty() ? "window" : "headless";
    if (!isOneOf(DISPLAY_NAMES, display)) {
        error = "MELODEX_DISPLAY must be " + choices(DISPLAY_NAMES) + ", not '" + display + "'";
        return 2;
    }
    settings.display = display;

    std::string screen = variable("MELODEX_SCREEN");
    if (!screen.empty()) {
        if (screen == "240x320" || screen == "320x240" || screen == "320x320") {
            // atoi stops at the 'x', so "320x240" gives 320 here and 240 from the text after it.
            // The exact comparison above guarantees both numbers are there.
            settings.width = std::atoi(screen.c_str());
            settings.height = std::atoi(screen.c_str() + screen.find('x') + 1);
        } else {
            error = "MELODEX_SCREEN must be 240x320, 320x240 or 320x320, not '" + screen + "'";
            return 2;
        }
    }

    // Reached when a window was asked for by name along with a script; without a name, a script
    // has already chosen headless.
    if (!settings.script.empty() && settings.display != "headless") {
        error = "MELODEX_SCRIPT needs MELODEX_DISPLAY=headless";
        return 2;
    }
    // When unset, the clock keeps the value the settings came in with.
    if (std::string clock = variable("MELODEX_CLOCK"); !clock.empty()) {
        if (!isOneOf(CLOCK_NAMES, clock)) {
            error = "MELODEX_CLOCK must be " + choices(CLOCK_NAMES) + ", not '" + clock + "'";
            return 2;
        }
        if (clock == "script" && settings.script.empty()) {
            error = "MELODEX_CLOCK=script needs MELODEX_SCRIPT: only a script moves that clock";
            return 2;
        }
        settings.clock = clock;
    }
    if (std::string browser = variable("MELODEX_BROWSER"); !browser.empty())
        settings.browser = browser;
    settings.connectTo = variable("MELODEX_CONNECT_TO");
    // The entries are parsed only to check their form; the setting itself stays as text.
    if (std::vector<std::string> entries; !parseConnectTo(settings.connectTo, entries)) {
        error = "MELODEX_CONNECT_TO must be HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT, several separated by commas, "
                "not '"
            + settings.connectTo + "'";
        return 2;
    }

    settings.mic = variable("MELODEX_MIC");
    if (!validMic(settings.mic)) {
        error = "MELODEX_MIC must be unset, 'monitor', 'device:NAME', 'file:PATH' or 'fail:CODE' (a nonzero "
                "number), not '"
            + settings.mic + "'";
        return 2;
    }

    settings.sms = variable("MELODEX_SMS");
    // The last condition demands that "spool" has a colon and the other names have none, so
    // "spool" alone and "none:x" are refused. An empty setting passes, leaving the backend
    // unchosen.
    if (!settings.sms.empty()
        && (!isOneOf(SMS_NAMES, settings.smsName())
            || (settings.smsName() == "spool") != (settings.sms.find(':') != std::string::npos))) {
        error = "MELODEX_SMS must be 'modemmanager', 'spool:DIR' or 'none', not '" + settings.sms + "'";
        return 2;
    }
    return 0;
}

bool DeviceSettings::parseConnectTo(const std::string& setting, std::vector<std::string>& entries)
{
    entries.clear();
    size_t start = 0;
    // The last entry ends at size(), which puts start one past it and ends the loop: "a,b" is cut
    // at 1 and 3, and start goes 0, 2, 4. Empty entries are skipped, so an empty setting or a
    // trailing comma is valid.
    while (start <= setting.size()) {
        size_t end = std::min(setting.find(',', start), setting.size());
        std::string entry = setting.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        // Four fields; a host in brackets may hold colons of its own.
        int colons = 0;
        bool bracket = false;
        for (char c : entry) {
            if (c == '[')
                bracket = true;
            else if (c == ']')
                bracket = false;
            else if (c == ':' && !bracket)
                ++colons;
        }
        // Four fields have three colons outside brackets, so "[::1]:80:host:81" passes. One bad
        // entry empties the list, so a caller never gets part of a setting.
        if (colons != 3 || entry.find_first_of(" \t\r\n") != std::string::npos) {
            entries.clear();
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

std::string DeviceSettings::micKind() const
{
    return parts(mic).first;
}

std::string DeviceSettings::micArgument() const
{
    return parts(mic).second;
}

uint32_t DeviceSettings::micFailureCode() const
{
    // Stays in place when the argument holds no readable number, because parseCode() then leaves
    // it alone; "fail:7" gives 7.
    uint32_t code = MMSYSERR_ERROR;
    parseCode(micArgument(), code);
    return code;
}

std::string DeviceSettings::smsName() const
{
    return parts(sms).first;
}

std::string DeviceSettings::smsArgument() const
{
    return parts(sms).second;
}

} // namespace platform
