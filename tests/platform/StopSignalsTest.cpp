// Melodex keeps its stop signals blocked for the thread that turns them into
// the quit request; what it starts must not inherit that, or a browser it
// opened would outlive a Ctrl-C.
#include "platform/StopSignals.h"
#include "platform/posix/PosixShell.h"
#include "support/ChildProcess.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace platform;
using testing_support::eventually;
using testing_support::readFile;
using testing_support::TemporaryFolder;

namespace {

TEST(StopSignalsTest, AProgramStartedFromMelodexGetsTheSignalsBack)
{
    TemporaryFolder folder;
    auto status = folder.path() / "status.txt";
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    StopSignals::blockInThisThread();
    // The program's own view of its signals (cp copies its own status).
    bool started = PosixShell("/bin/cp").startProgram("/bin/cp", { "/proc/self/status", status.string() });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    // SigCgt comes after the lines looked at: they are all there.
    ASSERT_TRUE(eventually([&] { return readFile(status).find("SigCgt:") != std::string::npos; }));
    std::string text = readFile(status);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000\n"), std::string::npos) << text;
}

} // namespace
