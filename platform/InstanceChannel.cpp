/*
 * Lets a user's running instance be found and woken over a Unix socket. Taking the instance goes
 * lock first, then socket, then a thread that answers; giving it up runs the other way, so the
 * lock outlasts the socket at both ends. A later start connects, sends one line and waits for one
 * line back, and both sides check that the peer runs as the same user. A pipe between the
 * destructor and the thread ends the thread's wait.
 */
#include "platform/InstanceChannel.h"

#include "platform/Text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Both words end in a newline because readLine waits for one. They are sent with sizeof minus 1,
// so the terminating zero stays out of the stream.
constexpr char ACTIVATE[] = "activate\n";
constexpr char ACKNOWLEDGE[] = "ok\n";
constexpr int ANSWER_TIMEOUT_MS = 2000;

// The user's runtime folder; a private folder in /tmp when the session has none.
std::filesystem::path runtimeFolder()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && std::filesystem::is_directory(dir))
        return dir;
    std::filesystem::path dir = "/tmp/melodex-" + std::to_string(getuid());
    // The result is ignored because the folder may exist from an earlier run; the check below
    // decides whether it can be used.
    mkdir(dir.c_str(), 0700);
    struct stat info { };
    // lstat looks at a symbolic link itself, so a link in place of the folder fails the directory
    // test. The mask 077 demands that group and others have no rights: 0700 passes, 0755 does not.
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077))
        return {};
    return dir;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path, so that a zero left by memset still ends
    // the copied name.
    if (path.empty() || path.native().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return true;
}

// Collects bytes until a newline arrives, giving up after 32 bytes without one. The timeout
// applies to each wait, not to the whole line. Anything read past the newline stays in line, so
// callers compare the whole text.
bool readLine(int fd, std::string& line)
{
    char buffer[32];
    while (line.find('\n') == std::string::npos && line.size() < sizeof buffer) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, ANSWER_TIMEOUT_MS) <= 0)
            return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        line.append(buffer, size_t(n));
    }
    return line.find('\n') != std::string::npos;
}

bool sameUser(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

std::filesystem::path lockPath(const std::filesystem::path& socket)
{
    return std::filesystem::path(socket).replace_extension(".lock");
}

// Whoever holds the lock on the file is the instance. The holder removes the
// file as it ends, so a start that locked the file just as it went must look
// again: it holds the instance only if its file is still the one at the path.
InstanceChannel::ListenResult takeLock(const std::filesystem::path& path, int& lock)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        // O_CLOEXEC matters for the lock: flock belongs to the open file, so a child program that
        // inherited it would keep the instance taken after this process ended.
        lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0)
            return InstanceChannel::UNAVAILABLE;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            // errno is read before close, which may change it.
            bool taken = errno == EWOULDBLOCK;
            close(lock);
            return taken ? InstanceChannel::TAKEN : InstanceChannel::UNAVAILABLE;
        }
        struct stat held {
        }, named {};
        if (fstat(lock, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return InstanceChannel::LISTENING;
        close(lock);
    }
    return InstanceChannel::UNAVAILABLE;
}

} // namespace

std::filesystem::path InstanceChannel::socketPath(const std::filesystem::path& root, const std::u16string& className,
                                                  const std::u16string& title)
{
    std::filesystem::path folder = runtimeFolder();
    if (folder.empty())
        return {};
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(root, error);
    // The zero bytes keep the parts apart, so class "ab" with title "c" and class "a" with title
    // "bc" give different keys.
    std::string key = (error ? root : canonical).string() + '\0' + utf16ToUtf8(className) + '\0' + utf16ToUtf8(title);
    uint64_t hash = 14695981039346656037ull; // 64-bit FNV-1a keeps the name short
    for (unsigned char c : key)
        hash = (hash ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "melodex-%016llx.sock", static_cast<unsigned long long>(hash));
    return folder / name;
}

int InstanceChannel::connect(const std::filesystem::path& path)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !sameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool InstanceChannel::requestActivation(int connection)
{
    bool ok = write(connection, ACTIVATE, sizeof ACTIVATE - 1) == ssize_t(sizeof ACTIVATE - 1);
    std::string answer;
    // serve answers after its callback returns, so true means the other side's onActivate has run.
    ok = ok && readLine(connection, answer) && answer == ACKNOWLEDGE;
    close(connection);
    return ok;
}

InstanceChannel::ListenResult InstanceChannel::listen(const std::filesystem::path& path,
                                                      std::function<void()> onActivate,
                                                      std::unique_ptr<InstanceChannel>& channel)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return UNAVAILABLE;
    int lock = -1;
    if (ListenResult result = takeLock(lockPath(path), lock); result != LISTENING)
        return result;
    // With the lock held, a socket still there was left by an instance that died.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int stop[2];
    // pipe2 comes last, so the failure branch has no pipe ends to close.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0
        || pipe2(stop, O_CLOEXEC) != 0) {
        if (fd >= 0)
            close(fd);
        close(lock);
        return UNAVAILABLE;
    }
    channel.reset(new InstanceChannel(path, lock, fd, stop, std::move(onActivate)));
    return LISTENING;
}

InstanceChannel::InstanceChannel(std::filesystem::path path, int lock, int listener, int stopPipe[2],
                                 std::function<void()> onActivate)
    : m_path(std::move(path))
    , m_lock(lock)
    , m_listener(listener)
    , m_stopRead(stopPipe[0])
    , m_stopWrite(stopPipe[1])
    , m_onActivate(std::move(onActivate))
{
    m_thread = std::thread([this] { serve(); });
}

InstanceChannel::~InstanceChannel()
{
    (void)!write(m_stopWrite, "x", 1);
    // Waits for a client being served, onActivate included, so the channel must not be destroyed
    // from within that callback.
    m_thread.join();
    unlink(m_path.c_str());
    close(m_listener);
    close(m_stopRead);
    close(m_stopWrite);
    // Last: the next instance may take over only once the socket is gone.
    unlink(lockPath(m_path).c_str());
    close(m_lock);
}

void InstanceChannel::serve()
{
    for (;;) {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_stopRead, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0)
            continue;
        // The stop pipe is looked at first, so a client waiting at the same moment is not served.
        if (fds[1].revents)
            return;
        int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string request;
        if (sameUser(client) && readLine(client, request) && request == ACTIVATE) {
            m_onActivate();
            (void)!write(client, ACKNOWLEDGE, sizeof ACKNOWLEDGE - 1);
        }
        close(client);
    }
}

} // namespace platform
