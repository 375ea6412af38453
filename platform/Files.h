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

// Why a file or folder could not be written, in terms a user can be told.
enum FileResult : int32_t {
    FILE_OK = 0,
    FILE_NO_SPACE = 1,      // the disk, a quota or a file size limit is full
    FILE_NOT_PERMITTED = 2, // the folder may not be written (its permissions, a read-only disk)
    FILE_NO_FOLDER = 3,     // the folder is missing, or a file stands where it or a parent should be
    FILE_FAILED = 4,        // anything else (a folder in the file's place, an input/output error)
};

// The result that stands for an errno value of a failed file operation.
FileResult fileResultFromError(int error);

// Makes the folder and any missing parents; FILE_OK when it exists afterwards.
FileResult makeFolders(const std::filesystem::path& folder);

// Writes bytes to a temporary file beside target, flushes it to the disk and
// renames it over target, so that target is either as it was or complete,
// whatever happens on the way. On failure nothing is left behind; a crash
// can leave the temporary file, named TARGET.tmp-XXXXXX (see isLeftover).
FileResult replaceFile(const std::filesystem::path& target, std::string_view bytes);

// Whether a file name is that of a temporary file replaceFile left behind.
bool isLeftover(std::string_view fileName);

} // namespace platform
