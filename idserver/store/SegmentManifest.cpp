/*
 * Keeps a folder's list of index segments as lines of text, a key word followed by its values.
 * Reading takes the lines in order and gives up at the first one it cannot make sense of, rather
 * than answer from half a list. Writing builds the whole text in memory, flushes it to a file
 * beside the list, renames that over the list and then flushes the folder; the list is protected
 * only by that order.
 */
#include "store/SegmentManifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Log.h"

namespace idserver {

namespace {
// The first line names the form; the last says the list is whole.
constexpr const char* MARK = "MLDXSEG1";
constexpr const char* END = "end";

// A segment's name is a plain file name: a list that named a path elsewhere
// would make readers map, and writers delete, files outside the folder.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// A rename changes the folder, not the file, so flushing the file alone does not cover it; the
// folder is opened just to be flushed.
bool syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
}
} // namespace

Result SegmentManifest::read(const std::string& folder, SegmentManifest& out)
{
    // What the caller had is dropped first. After a failure `out` may hold the lines read so far,
    // so it counts only with RESULT_OK.
    out = {};
    std::ifstream in(folder + "/" + FILE_NAME);
    if (!in)
        return RESULT_NOT_FOUND;
    std::string line;
    bool whole = false;
    if (!std::getline(in, line) || line != MARK) {
        logLine("SegmentManifest::read", folder + "/" + FILE_NAME + " is not a list of segments");
        return RESULT_IO_ERROR;
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, name;
        words >> key;
        bool ok = true;
        if (key == END) {
            whole = true;
            break;
        } else if (key == "generation") {
            ok = bool(words >> out.generation);
        } else if (key == "changed") {
            ok = bool(words >> out.changedMs);
        } else if (key == "segment") {
            // A segment named twice would have its songs answered twice.
            ok = bool(words >> name) && isPlainName(name)
                && std::find(out.segments.begin(), out.segments.end(), name) == out.segments.end();
            if (ok)
                out.segments.push_back(name);
        } else if (key == "gone") {
            // The line "gone segment-7-5-0.index 42" adds 42 to that segment's set; repeating the
            // line changes nothing.
            int64_t id = 0;
            ok = bool(words >> name >> id) && isPlainName(name);
            if (ok)
                out.gone[name].insert(id);
        } else {
            // A blank line ends up here too, its key being empty.
            ok = false;
        }
        if (!ok) {
            std::string why = folder;
            why += "/";
            why += FILE_NAME;
            why += ": cannot read the line \"";
            why += line;
            why += "\"";
            logLine("SegmentManifest::read", why);
            return RESULT_IO_ERROR;
        }
    }
    // A list cut inside its last number, say 123 down to 12, still reads line by line; only the
    // missing end mark gives it away.
    if (!whole) {
        logLine("SegmentManifest::read", folder + "/" + FILE_NAME + " is cut short");
        return RESULT_IO_ERROR;
    }
    return RESULT_OK;
}

Result SegmentManifest::write(const std::string& folder) const
{
    std::ostringstream text;
    text << MARK << "\ngeneration " << generation << "\nchanged " << changedMs << "\n";
    for (const std::string& s : segments)
        text << "segment " << s << "\n";
    for (const auto& [segment, ids] : gone)
        for (int64_t id : ids)
            text << "gone " << segment << " " << id << "\n";
    text << END << "\n";
    const std::string body = text.str();
    const std::string path = folder + "/" + FILE_NAME;
    // The process id keeps two processes from writing into the same file beside the list.
    const std::string beside = path + ".new." + std::to_string(getpid());
    int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        logLine("SegmentManifest::write", "cannot write " + beside + ": " + std::strerror(errno));
        return errno == ENOSPC ? RESULT_FULL : RESULT_READ_ONLY;
    }
    // The flush comes before the rename, or a power cut could leave the list's name on a file
    // whose contents never reached the disk.
    bool written = ::write(fd, body.data(), body.size()) == ssize_t(body.size()) && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is given back even when the
    // write failed.
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(beside.c_str(), path.c_str()) != 0) {
        logLine("SegmentManifest::write", "cannot put " + path + " in place: " + std::strerror(errno));
        ::unlink(beside.c_str());
        return RESULT_FULL;
    }
    // The rename itself is made durable, so that a power cut cannot bring
    // back the older list after the songs' rows were emptied.
    syncFolder(folder);
    return RESULT_OK;
}

} // namespace idserver
