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

#include <array>
#include <cstdlib>
#include <span>
#include <string_view>

namespace platform {

namespace {

// One backend of a facility: the name its MELODEX_* setting gives and how to
// open it. A backend that cannot open returns none and says why in error.
template<typename Facility> struct BackendEntry {
    std::string_view name;
    std::unique_ptr<Facility> (*open)(const DeviceSettings&, const Module& program, std::string& error);
};

// Whether a table opens a backend for every name its setting accepts, in the
// settings' order: the settings are checked without this file, so a name
// added there and not here would be accepted and then have nothing to open.
template<typename Facility, size_t N>
constexpr bool opensEveryName(const BackendEntry<Facility> (&table)[N], const std::array<std::string_view, N>& names)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].name != names[i])
            return false;
    return true;
}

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
constexpr BackendEntry<Display> DISPLAYS[] = {
    { "window", openWindowDisplay },
    { "headless", openHeadlessDisplay },
};
static_assert(opensEveryName(DISPLAYS, DISPLAY_NAMES));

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
    return std::make_unique<SdlCapture>(settings.micArgument());
}

std::unique_ptr<Capture> openFile(const DeviceSettings& settings, const Module&, std::string& error)
{
    std::vector<int16_t> samples;
    if (readWaveAsMicrophone(settings.micArgument(), samples, error) != 0) {
        error = "MELODEX_MIC: " + error;
        return nullptr;
    }
    return std::make_unique<HeadlessCapture>(std::move(samples));
}

std::unique_ptr<Capture> openFailing(const DeviceSettings& settings, const Module&, std::string&)
{
    return std::make_unique<HeadlessCapture>(std::vector<int16_t> {}, settings.micFailureCode());
}

// MELODEX_MIC: what the microphone hears, by the part before the colon.
constexpr BackendEntry<Capture> MICROPHONES[] = {
    { "", openDefaultMicrophone }, { "monitor", openMonitor }, { "device", openNamedDevice },
    { "file", openFile },          { "fail", openFailing },
};
static_assert(opensEveryName(MICROPHONES, MIC_KINDS));

std::unique_ptr<Sms> openModemManagerSms(const DeviceSettings&, const Module&, std::string&)
{
    return std::make_unique<ModemManagerSms>();
}

// "spool:DIR": the folder follows the name.
std::unique_ptr<Sms> openSpoolSms(const DeviceSettings& settings, const Module&, std::string& error)
{
    std::filesystem::path folder = settings.smsArgument();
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
constexpr BackendEntry<Sms> SMS_BACKENDS[] = {
    { "modemmanager", openModemManagerSms },
    { "spool", openSpoolSms },
    { "none", openNoneSms },
};
static_assert(opensEveryName(SMS_BACKENDS, SMS_NAMES));

template<typename Facility>
const BackendEntry<Facility>* findBackend(std::span<const BackendEntry<Facility>> table, const std::string& name)
{
    for (const auto& entry : table)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

} // namespace

int openPlatform(const Module& program, Platform& platform, std::string& error)
{
    DeviceSettings settings;
    if (int result = DeviceSettings::fromEnvironment(settings, error); result != 0)
        return result;

    std::vector<ScriptCommand> commands;
    if (!settings.script.empty())
        if (int result = parseScript(settings.script, commands, error); result != 0)
            return result;

    Backends backends;
    backends.display = findBackend<Display>(DISPLAYS, settings.display)->open(settings, program, error);
    if (!backends.display)
        return 2;
    auto* headless = dynamic_cast<HeadlessDisplay*>(backends.display.get());
    ManualClock* scriptClock = nullptr;
    if (settings.clock == "script") {
        auto manual = std::make_unique<ManualClock>();
        scriptClock = manual.get();
        backends.clock = std::move(manual);
    } else {
        backends.clock = std::make_unique<SystemClock>();
    }
    backends.shell = std::make_unique<PosixShell>(settings.browser);
    backends.capture = findBackend<Capture>(MICROPHONES, settings.micKind())->open(settings, program, error);
    if (!backends.capture)
        return 2;
    // Sounds are heard where the program is seen; headless, they are only recorded.
    if (settings.display == "window")
        backends.sound = std::make_unique<SdlSound>();
    else
        backends.sound = std::make_unique<HeadlessSound>();
    if (settings.sms.empty())
        settings.sms = ModemManagerSms::available() ? "modemmanager" : "none";
    backends.sms = findBackend<Sms>(SMS_BACKENDS, settings.smsName())->open(settings, program, error);
    if (!backends.sms)
        return 2;
    backends.http = std::make_unique<CurlHttp>(settings.connectTo);

    bool scripted = !settings.script.empty();
    platform.device = std::make_unique<Device>(std::move(settings), std::move(backends));
    if (scripted)
        platform.script = std::make_unique<ScriptRunner>(*platform.device, *headless, std::move(commands), scriptClock);
    return 0;
}

} // namespace platform
