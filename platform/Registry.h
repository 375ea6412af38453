#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Result codes of registry reads, with the phone's values.
enum RegistryResult : int32_t {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_MORE_DATA = 234,
};

// One key of the device registry, read from its file in REGEDIT4 text form:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Melodex]
//   "ownerID"="1234"
//
// Strings are stored as UTF-16 with their terminator, as the phone stores
// them; dword:XXXXXXXX and hex:XX,XX,... values are read as their bytes.
// Key and value names compare without regard to case.
class RegistryKey {
public:
    // None when the file cannot be read, is not a REGEDIT4 file, or has no such key.
    static std::optional<RegistryKey> open(const std::filesystem::path& file, const std::string& keyPath);

    // Copies the value's bytes into data if they fit in maxBytes
    // (ERROR_SUCCESS); ERROR_MORE_DATA when they do not, ERROR_FILE_NOT_FOUND
    // when the key has no such value.
    int32_t queryValue(const std::string& name, std::vector<uint8_t>& data, size_t maxBytes) const;

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_values;
};

} // namespace platform
