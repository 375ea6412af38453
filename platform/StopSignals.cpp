#include "platform/StopSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// SIGHUP only when it was not ignored at start: a program started to outlive
// its terminal (nohup) keeps running when the terminal goes. SIGINT counts
// even then, as a shell ignores it for whatever it starts in the background.
sigset_t stopSignalSet()
{
    static const bool hangUpIgnored = [] {
        struct sigaction current { };
        return sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (!hangUpIgnored)
        sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void StopSignals::blockInThisThread()
{
    sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(Device& device)
    : m_device(device)
{
    sigset_t set = stopSignalSet();
    m_signals = signalfd(-1, &set, SFD_CLOEXEC);
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_signals < 0 || m_stop < 0) {
        // The program still runs; a signal then ends it the old way, once unblocked.
        std::fprintf(stderr, "melodex: cannot watch for signals: %s\n", std::strerror(errno));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    m_thread = std::thread([this] { watch(); });
}

StopSignals::~StopSignals()
{
    if (m_thread.joinable()) {
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) != sizeof one)
            std::fprintf(stderr, "melodex: cannot stop the signal watcher: %s\n", std::strerror(errno));
        m_thread.join();
    }
    if (m_signals >= 0)
        close(m_signals);
    if (m_stop >= 0)
        close(m_stop);
}

void StopSignals::watch()
{
    bool closing = false;
    for (;;) {
        pollfd fds[2] = { { m_signals, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        signalfd_siginfo info {};
        if (read(m_signals, &info, sizeof info) != sizeof info)
            continue;
        int status = 128 + int(info.ssi_signo);
        if (closing)
            _exit(status); // a second signal: whatever holds the close up is not waited for
        closing = true;
        const char* name = sigabbrev_np(int(info.ssi_signo));
        std::fprintf(stderr, "melodex: SIG%s: closing\n", name ? name : "?");
        m_device.postQuitMessage(status);
    }
}

} // namespace platform
