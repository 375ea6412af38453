/*
 * Reads a file block by block into memory up to a limit, and leaves the output empty on any
 * failure.
 */
#include "base/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace idserver {

Result readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return RESULT_IO_ERROR;
    struct stat info { };
    // Opening a folder for reading succeeds, so it is refused here.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return RESULT_IO_ERROR;
    }
    Result result = RESULT_OK;
    uint8_t block[65536];
    for (;;) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = RESULT_IO_ERROR;
            break;
        }
        if (got == 0)
            break;
        // Checked before the block is added, so a file of exactly maxBytes still passes. The size
        // is not taken from fstat, which cannot tell it for a device or pipe.
        if (bytes.size() + size_t(got) > maxBytes) {
            result = RESULT_TOO_LONG;
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    if (result != RESULT_OK)
        bytes.clear();
    return result;
}

} // namespace idserver
