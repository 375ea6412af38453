#pragma once

#include "platform/Device.h"

#include <thread>

namespace platform {

// Turns SIGINT, SIGTERM and SIGHUP (unless it was ignored at start, as under
// nohup) into the device's quit request, so that a signal ends the program
// the way Exit in its menu does: the message loop ends with 128 + the
// signal's number, workers are joined, files are closed.
// A second signal while it closes ends the process at once.
//
// The signals are taken by a thread of this class's own (signalfd), never by
// a handler, so nothing runs in a signal's context. For that every thread
// must keep them blocked: blockInThisThread() is called first thing in main,
// before any thread starts, and threads inherit the mask. Programs started
// from here get the signals back (platform/posix/PosixShell).
class StopSignals {
public:
    static void blockInThisThread();

    // Starts watching for the device; the signals stay blocked until then, so
    // one sent during start-up waits here and is not lost.
    explicit StopSignals(Device&);
    // Stops watching; the device must outlive this.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void watch();

    Device& m_device;
    int m_signals = -1; // signalfd of the three signals
    int m_stop = -1;    // eventfd: the destructor's word to the watcher
    std::thread m_thread;
};

} // namespace platform
