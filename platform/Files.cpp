#include "Files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileTime> fileCreationTime(const std::filesystem::path& path)
{
    struct statx info { };
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // Not every file system keeps a birth time; a file is then dated by its
    // last write, which for files written once is the same moment.
    const struct statx_timestamp& when = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return fileTimeFromUnix(when.tv_sec, when.tv_nsec);
}

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

} // namespace

FileResult replaceFile(const std::filesystem::path& target, std::string_view bytes)
{
    // The temporary name does not end in the target's extension, so that a
    // file left by a crash is never taken for a finished one.
    std::string temporary = target.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return FILE_CREATE_FAILED;
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        return FILE_WRITE_FAILED;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return FILE_RENAME_FAILED;
    }
    return FILE_OK;
}

} // namespace platform
