#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// A point in time as the phone's file system keeps it: 100-nanosecond
// intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

// FileTime of 1970-01-01 UTC, where POSIX times start.
constexpr FileTime UNIX_EPOCH_FILE_TIME = 116444736000000000ULL;

constexpr FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0)
{
    return UNIX_EPOCH_FILE_TIME + FileTime(seconds) * 10000000ULL + nanoseconds / 100;
}
constexpr int64_t unixSecondsFromFileTime(FileTime time)
{
    return (int64_t(time) - int64_t(UNIX_EPOCH_FILE_TIME)) / 10000000;
}

// When the file was created: its birth time where the file system records
// one, else its last modification. None when the file cannot be examined.
std::optional<FileTime> fileCreationTime(const std::filesystem::path&);

enum FileResult : int32_t {
    FILE_OK = 0,
    FILE_CREATE_FAILED = 1, // the temporary file could not be made
    FILE_WRITE_FAILED = 2,  // a write or the flush to the disk failed (a full disk, a size limit)
    FILE_RENAME_FAILED = 3, // the finished file could not take the target's name
};

// Writes bytes to a temporary file beside target, flushes it to the disk and
// renames it over target, so that target is either as it was or complete,
// whatever happens on the way. On failure nothing is left behind.
FileResult replaceFile(const std::filesystem::path& target, std::string_view bytes);

} // namespace platform
