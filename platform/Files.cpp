#include "platform/Files.h"

#include <cctype>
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

constexpr char LEFTOVER_MARK[] = ".tmp-";

// 0, or the errno value of the failure.
int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC; // nothing taken and no reason given: no room
        bytes.remove_prefix(size_t(written));
    }
    return 0;
}

} // namespace

FileResult fileResultFromError(int error)
{
    switch (error) {
    case 0:
        return FILE_OK;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FILE_NO_SPACE;
    case EACCES:
    case EPERM:
    case EROFS:
        return FILE_NOT_PERMITTED;
    case ENOENT:
    case ENOTDIR:
    case EEXIST: // a file where a folder is to be made
        return FILE_NO_FOLDER;
    default:
        return FILE_FAILED;
    }
}

FileResult makeFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return FILE_OK;
    std::filesystem::create_directories(folder, error);
    if (!error && std::filesystem::is_directory(folder, error))
        return FILE_OK;
    return error ? fileResultFromError(error.value()) : FILE_NO_FOLDER;
}

FileResult replaceFile(const std::filesystem::path& target, std::string_view bytes)
{
    // The temporary name does not end in the target's extension, so that a
    // file left by a crash is never taken for a finished one.
    std::string temporary = target.string() + LEFTOVER_MARK + "XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fileResultFromError(errno);
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return fileResultFromError(error);
}

bool isLeftover(std::string_view name)
{
    // mkstemp replaces the six X's with letters and digits.
    size_t mark = name.rfind(LEFTOVER_MARK);
    if (mark == std::string_view::npos || mark == 0 || name.size() - mark != sizeof LEFTOVER_MARK - 1 + 6)
        return false;
    for (char c : name.substr(mark + sizeof LEFTOVER_MARK - 1))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace platform
