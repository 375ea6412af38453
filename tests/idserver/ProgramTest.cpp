// The program as a whole process: exit statuses, signals, options, and the
// catalogue under faults (a full disk, a folder it may not write).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "TestSupport.h"

namespace idserver {
namespace {

// Builds one small demo catalogue for the whole suite, because making it means running the
// program. Tests share it through the static folder, so one that changes it would affect the
// others.
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new std::string(test::temporaryFolder("program"));
        test::ProgramResult demo = test::runProgram({ "demo", "--catalogue", *folder + "/demo", "--songs", "3",
                                                      "--seconds", "12", "--clips", *folder + "/clips" });
        ASSERT_EQ(demo.status, 0) << demo.err;
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*folder);
        delete folder;
    }
    static std::string demoCatalogue() { return *folder + "/demo"; }
    static std::string* folder;
};
std::string* ProgramTest::folder = nullptr;

TEST_F(ProgramTest, ServeStopsOnASignalSentRightAfterItStarts)
{
    for (int signal : { SIGTERM, SIGINT }) {
        // Port 0 lets the system pick a free port, so the test cannot collide with another server.
        test::RunningProgram serve
            = test::startProgram({ "serve", "--catalogue", demoCatalogue(), "--listen", "127.0.0.1:0" });
        // Signalling before this message could hit the process while it is still starting up, when
        // the signal's default action might simply end it.
        ASSERT_TRUE(test::waitForError(serve, "listening on")) << serve.errText;
        kill(serve.pid, signal);
        test::ProgramResult result = test::finishProgram(serve);
        // A process killed by the signal would report its number here; zero means it exited by
        // itself.
        EXPECT_EQ(result.signal, 0) << "ended by the signal instead of stopping";
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.err.find("stopping"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace idserver
