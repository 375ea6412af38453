/*
 * Start-up settings, logging, text conversion and opening a web address. loadSettings needs
 * appState.device to be set first, as does Hopgate, which reports its outcome through logMessage.
 */
#include "Helpers.h"

#include "AppState.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cstring>
#include <vector>

namespace {
constexpr size_t OWNER_ID_BYTES = 256;
constexpr char16_t DEFAULT_OWNER_ID[] = u"2374";
} // namespace

void loadSettings()
{
    auto key = platform::RegistryKey::open(appState.device->registryFile(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodex");
    std::vector<uint8_t> value;
    if (key && key->queryValue("ownerID", value, OWNER_ID_BYTES) == platform::ERROR_SUCCESS) {
        // The value is read as UTF-16 text whatever its type says; it ends at its terminator.
        std::u16string id;
        // Takes two bytes at a time; the i + 1 test drops an odd last byte, so five bytes give at
        // most two units. An empty value, or one that starts with a terminator, gives an empty id,
        // not the default.
        for (size_t i = 0; i + 1 < value.size(); i += 2) {
            // Low byte first: 0x32, 0x00 becomes 0x0032, the digit 2.
            char16_t unit = char16_t(value[i] | (value[i + 1] << 8));
            if (unit == 0)
                break;
            id.push_back(unit);
        }
        appState.ownerId = id;
        return;
    }
    appState.ownerId = DEFAULT_OWNER_ID;
}

void logMessage(const char* text)
{
    size_t length = std::strlen(text);
    if (FILE* log = appState.logFile.get()) {
        // Flushed at once, so that nothing is lost if the program dies.
        std::fwrite(text, 1, length, log);
        std::fflush(log);
    }
    // Standard output gets the text even when no log file is open.
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

std::optional<std::u16string> toWide(const char* text)
{
    if (!text)
        return std::nullopt;
    return platform::utf8ToUtf16(text);
}

std::optional<std::string> toNarrow(const char16_t* wide)
{
    if (!wide)
        return std::nullopt;
    return platform::utf16ToUtf8(wide);
}

void Hopgate(const char* url)
{
    auto wideUrl = toWide(url);
    // A null url ends here, with nothing opened and nothing logged.
    if (!wideUrl)
        return;
    if (appState.device->shell().openUrl(platform::utf16ToUtf8(*wideUrl)))
        logMessage("Hopgate: successfully called ShellExecuteEx\r\n");
    else
        logMessage("Hopgate: ShellExecuteEx failed\r\n");
}
