/*
 * Turns the MELODEX_* environment settings into an opened device. Each of the display, microphone
 * and message facilities has a table pairing backend names with open functions.
 * DeviceSettings::fromEnvironment checks the settings against those tables and stops at the first
 * bad one; openPlatform then looks the same names up again, opens the backends and hands them to
 * the Device. Because of that order, openPlatform uses the lookup results without testing for
 * null, so a name it sets itself must also be in the table.
 */
#include "platform/Platform.h"

#include "platform/Text.h"
#include "platform/curl/CurlHttp.h"
#include "platform/headless/HeadlessCapture.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/headless/HeadlessSound.h"
#include "platform/modemmanager/ModemManagerSms.h"
#include "platform/none/NoneSms.h"
#include "platform/posix/PosixShell.h"
#include "platform/sdl/SdlAudio.h"
#include "platform/sdl/SdlCapture.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/sdl/SdlSound.h"
#include "platform/spool/SpoolSms.h"
#include "resources/ResourceIds.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace platform {

namespace {

// One backend of a facility: the name its MELODEX_* setting gives and how to
// open it. A backend that cannot open returns none and says why in error.
template<typename Facility> struct BackendEntry {
    const char* name;
    std::unique_ptr<Facility> (*open)(const DeviceSettings&, const Module& program, std::string& error);
};

std::unique_ptr<Display> openWindowDisplay(const DeviceSettings& settings, const Module& program, std::string& error)
{
    // A program without a title string gets a window with an empty title.
    std::string title = utf16ToUtf8(program.loadString(STR_WINDOW_TITLE).value_or(u""));
    return SdlDisplay::open(settings.width, settings.height, title, program.iconPng(), error);
}

std::unique_ptr<Display> openHeadlessDisplay(const DeviceSettings& settings, const Module&, std::string&)
{
    return std::make_unique<HeadlessDisplay>(settings.width, settings.height);
}

// MELODEX_DISPLAY: where the device's screen is shown.
const BackendEntry<Display> DISPLAYS[] = {
    { "window", openWindowDisplay },
    { "headless", openHeadlessDisplay },
};

// MELODEX_MIC is "KIND" or "KIND:ARGUMENT"; unset is the default microphone.
std::pair<std::string, std::string> micParts(const std::string& mic)
{
    // Only the first colon splits, so the argument may hold more of them: "file:/a:b" gives "file"
    // and "/a:b".
    size_t colon = mic.find(':');
    if (colon == std::string::npos)
        return { mic, "" };
    return { mic.substr(0, colon), mic.substr(colon + 1) };
}

std::unique_ptr<Capture> openDefaultMicrophone(const DeviceSettings&, const Module&, std::string&)
{
    return std::make_unique<SdlCapture>();
}

std::unique_ptr<Capture> openMonitor(const DeviceSettings&, const Module&, std::string&)
{
    // The sound server's name for the monitor of its default output. Set
    // before any thread runs; the default capture device then opens it.
    setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
    // Only the sound server's own protocol knows that name (PipeWire serves
    // it too), so SDL is asked to speak it unless told otherwise.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 0);
    return std::make_unique<SdlCapture>();
}

std::unique_ptr<Capture> openNamedDevice(const DeviceSettings& settings, const Module&, std::string&)
{
    return std::make_unique<SdlCapture>(micParts(settings.mic).second);
}

std::unique_ptr<Capture> openFile(const DeviceSettings& settings, const Module&, std::string& error)
{
    std::vector<int16_t> samples;
    if (readWaveAsMicrophone(micParts(settings.mic).second, samples, error) != 0) {
        // The reader's reason says nothing of the setting it came from, so the name is put in
        // front.
        error = "MELODEX_MIC: " + error;
        return nullptr;
    }
    return std::make_unique<HeadlessCapture>(std::move(samples));
}

// Accepts a decimal number only if it fills the whole text and is not MMSYSERR_NOERROR. "5x" stops
// before the end and fails, as do an empty text, a minus sign and a number too large for 32 bits.
// code may have been written even when the result is false, as with "5x".
bool parseCode(const std::string& text, uint32_t& code)
{
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), code);
    return failure == std::errc() && end == text.data() + text.size() && code != MMSYSERR_NOERROR;
}

std::unique_ptr<Capture> openFailing(const DeviceSettings& settings, const Module&, std::string&)
{
    uint32_t code = MMSYSERR_ERROR;
    // The result can be ignored: validMic accepted this setting only after the same parse
    // succeeded.
    parseCode(micParts(settings.mic).second, code);
    return std::make_unique<HeadlessCapture>(std::vector<int16_t> {}, code);
}

// MELODEX_MIC: what the microphone hears, by the part before the colon.
const BackendEntry<Capture> MICROPHONES[] = {
    { "", openDefaultMicrophone }, { "monitor", openMonitor }, { "device", openNamedDevice },
    { "file", openFile },          { "fail", openFailing },
};

bool validMic(const std::string& mic)
{
    auto [kind, argument] = micParts(mic);
    uint32_t code = 0;
    // Comparing the whole setting with its kind refuses a stray colon: "monitor:x" and ":" both
    // split into a valid kind but differ from it.
    if (kind == "" || kind == "monitor")
        return mic == kind;
    // Only the presence of an argument is checked here; whether the wave file can be read shows
    // when the backend opens it.
    if (kind == "device" || kind == "file")
        return !argument.empty();
    return kind == "fail" && parseCode(argument, code);
}

std::unique_ptr<Sms> openModemManagerSms(const DeviceSettings&, const Module&, std::string&)
{
    return std::make_unique<ModemManagerSms>();
}

// "spool:DIR": the folder follows the name.
std::unique_ptr<Sms> openSpoolSms(const DeviceSettings& settings, const Module&, std::string& error)
{
    std::filesystem::path folder = settings.sms.substr(settings.sms.find(':') + 1);
    // A bare "spool:" passes the settings check but leaves an empty path, which is no directory
    // and so ends here.
    if (!std::filesystem::is_directory(folder)) {
        error = "MELODEX_SMS: the spool folder '" + folder.string() + "' does not exist";
        return nullptr;
    }
    return std::make_unique<SpoolSms>(folder);
}

std::unique_ptr<Sms> openNoneSms(const DeviceSettings&, const Module&, std::string&)
{
    return std::make_unique<NoneSms>();
}

// MELODEX_SMS: how text messages leave the device. The name is what comes
// before a ':' (after it, the spool folder).
const BackendEntry<Sms> SMS_BACKENDS[] = {
    { "modemmanager", openModemManagerSms },
    { "spool", openSpoolSms },
    { "none", openNoneSms },
};

std::string backendName(const std::string& setting)
{
    // Without a colon find gives npos, and substr returns the whole setting.
    return setting.substr(0, setting.find(':'));
}

template<typename Facility>
const BackendEntry<Facility>* findBackend(std::span<const BackendEntry<Facility>> table, const std::string& name)
{
    for (const auto& entry : table)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

// "'a', 'b' or 'c'", for the message that names a setting's choices.
template<typename Facility> std::string choices(std::span<const BackendEntry<Facility>> table)
{
    std::string text;
    for (size_t i = 0; i < table.size(); ++i) {
        // The last choice is joined with "or", the ones between with a comma. With three entries,
        // i = 1 adds ", " and i = 2 adds " or ".
        if (i > 0)
            text += i + 1 == table.size() ? " or " : ", ";
        text += std::string("'") + table[i].name + "'";
    }
    return text;
}

// An unset variable and an empty one look the same to the callers, so setting a variable to
// nothing restores its default.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// Returns 0, or 2 with the reason in error. Nothing is opened here; on failure settings is left
// partly filled and must not be used.
int DeviceSettings::fromEnvironment(DeviceSettings& settings, std::string& error)
{
    settings.root = variable("MELODEX_ROOT");
    if (settings.root.empty()) {
        std::filesystem::path data = variable("XDG_DATA_HOME");
        if (data.empty())
            data = std::filesystem::path(variable("HOME")) / ".local" / "share";
        // With neither variable set, this gives $HOME/.local/share/melodex/device.
        settings.root = data / "melodex" / "device";
    }

    settings.script = variable("MELODEX_SCRIPT");
    std::string display = variable("MELODEX_DISPLAY");
    // The headless display runs only when asked for, by name or by a script:
    // a program meant for a window that cannot open must say so, not run unseen.
    if (display.empty())
        display = settings.script.empty() ? "window" : "headless";
    // The facility is named explicitly because a template argument cannot be deduced through the
    // conversion from array to span.
    if (!findBackend<Display>(DISPLAYS, display)) {
        error = "MELODEX_DISPLAY must be " + choices<Display>(DISPLAYS) + ", not '" + display + "'";
        return 2;
    }
    settings.display = display;

    std::string screen = variable("MELODEX_SCREEN");
    if (!screen.empty()) {
        if (screen == "240x320" || screen == "320x240" || screen == "320x320") {
            // atoi stops at the 'x', so "320x240" gives 320 here and 240 from the text after it.
            // Only the three listed sizes get this far, so neither call meets a bad number.
            settings.width = std::atoi(screen.c_str());
            settings.height = std::atoi(screen.c_str() + screen.find('x') + 1);
        } else {
            error = "MELODEX_SCREEN must be 240x320, 320x240 or 320x320, not '" + screen + "'";
            return 2;
        }
    }

    // A script without a display setting has already selected headless above, so this catches only
    // a window asked for by name.
    if (!settings.script.empty() && settings.display != "headless") {
        error = "MELODEX_SCRIPT needs MELODEX_DISPLAY=headless";
        return 2;
    }
    // When the variable is empty, the browser that settings already holds stays in place.
    if (std::string browser = variable("MELODEX_BROWSER"); !browser.empty())
        settings.browser = browser;
    settings.connectTo = variable("MELODEX_CONNECT_TO");
    // The parsed entries are thrown away: this is only a check, and openPlatform passes the text
    // itself to CurlHttp.
    if (std::vector<std::string> entries; !CurlHttp::parseConnectTo(settings.connectTo, entries)) {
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
    // The inequality requires a colon for spool and forbids it for the others: "spool" alone and
    // "none:x" are both refused. An empty setting passes, and openPlatform chooses the backend
    // later.
    if (!settings.sms.empty()
        && (!findBackend<Sms>(SMS_BACKENDS, backendName(settings.sms))
            || (backendName(settings.sms) == "spool") != (settings.sms.find(':') != std::string::npos))) {
        error = "MELODEX_SMS must be 'modemmanager', 'spool:DIR' or 'none', not '" + settings.sms + "'";
        return 2;
    }
    return 0;
}

int openPlatform(const Module& program, Platform& platform, std::string& error, PlatformUse use)
{
    DeviceSettings settings;
    // The environment is checked before use is looked at, so a bad setting also stops a program
    // without a window.
    if (int result = DeviceSettings::fromEnvironment(settings, error); result != 0)
        return result;
    if (use == PlatformUse::WithoutDisplay) {
        // These override what the environment chose. The script goes too, since it would otherwise
        // still be parsed and run on the headless display.
        settings.display = "headless";
        settings.script.clear();
        settings.mic.clear();
        settings.sms = "none"; // a program without a window sends no messages
    }

    // The script is parsed before any backend opens, so a mistake in it is reported without a
    // window appearing first.
    std::vector<ScriptCommand> commands;
    if (!settings.script.empty())
        if (int result = parseScript(settings.script, commands, error); result != 0)
            return result;

    Backends backends;
    backends.display = findBackend<Display>(DISPLAYS, settings.display)->open(settings, program, error);
    if (!backends.display)
        return 2;
    // Null for a window display. It is dereferenced below only for a scripted run, which the
    // settings check allows only with the headless display.
    auto* headless = dynamic_cast<HeadlessDisplay*>(backends.display.get());
    backends.clock = std::make_unique<SystemClock>();
    backends.shell = std::make_unique<PosixShell>(settings.browser);
    // An unset microphone has the empty kind, which the table lists as the default one.
    backends.capture = findBackend<Capture>(MICROPHONES, micParts(settings.mic).first)->open(settings, program, error);
    if (!backends.capture)
        return 2;
    // Sounds are heard where the program is seen; headless, they are only recorded.
    if (settings.display == "window")
        backends.sound = std::make_unique<SdlSound>();
    else
        backends.sound = std::make_unique<HeadlessSound>();
    // Decided only now, so that an explicit choice, or the "none" set above, is kept without
    // asking whether ModemManager is there.
    if (settings.sms.empty())
        settings.sms = ModemManagerSms::available() ? "modemmanager" : "none";
    backends.sms = findBackend<Sms>(SMS_BACKENDS, backendName(settings.sms))->open(settings, program, error);
    if (!backends.sms)
        return 2;
    backends.http = std::make_unique<CurlHttp>(settings.connectTo);

    // Remembered here because settings is moved into the device on the next line.
    bool scripted = !settings.script.empty();
    platform.device = std::make_unique<Device>(std::move(settings), std::move(backends));
    if (scripted)
        platform.script = std::make_unique<ScriptRunner>(*platform.device, *headless, std::move(commands));
    return 0;
}

} // namespace platform
