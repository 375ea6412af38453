// The real launcher in its own process, with real or stand-in programs beside
// it: what only whole processes show (exit codes, what gets started, with what).
#include "platform/Images.h"
#include "platform/InstanceChannel.h"
#include "support/ChildProcess.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

extern char** environ;

using namespace platform;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::programOutput;
using testing_support::readFile;
using testing_support::settingsOf;
using testing_support::TemporaryFolder;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr Color BAR_BLUE = rgb(0, 119, 192);

// Whether a Melodex on this device root answers on its instance channel.
bool melodexRunsOn(const fs::path& root)
{
    int connection = InstanceChannel::connect(InstanceChannel::socketPath(root, u"MELODEX", u"Melodex"));
    if (connection < 0)
        return false;
    close(connection);
    return true;
}

void copyExecutable(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_all);
}

class HopgateProgramTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A Melodex started for the test ends with its script; the folder goes after it.
        EXPECT_TRUE(eventually([&] { return !melodexRunsOn(root); }, std::chrono::seconds(20)));
    }
    std::map<std::string, std::string> headless(const fs::path& script)
    {
        return settingsOf(
            { "MELODEX_ROOT=" + root.string(), "MELODEX_DISPLAY=headless", "MELODEX_SCRIPT=" + script.string() });
    }
    fs::path file(const std::string& name) const { return folder.path() / name; }

    TemporaryFolder folder;
    fs::path root = folder.path() / "root";
};

// Installs the build into prefix as a user would; false when that failed.
bool install(const fs::path& prefix)
{
    std::string command = std::string("'") + CMAKE_PROGRAM + "' --install '" + BUILD_FOLDER + "' --prefix '"
        + prefix.string() + "' >'" + prefix.string() + ".log' 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(HopgateProgramTest, InstalledItStartsTheInstalledMelodexAndEndsAtOnce)
{
    fs::path prefix = file("prefix");
    ASSERT_TRUE(install(prefix)) << readFile(prefix.string() + ".log");
    writeFile(file("script.txt"), "shot " + file("started.png").string() + "\nwait 3000\n");

    ChildProcess hopgate({ (prefix / "bin" / "hopgate").string() }, headless(file("script.txt")), file("hopgate.out"));
    ASSERT_TRUE(hopgate.started());
    EXPECT_EQ(hopgate.wait(), 0);
    // The Melodex it starts shares the caller's output, and may have begun its log there.
    std::string output = readFile(file("hopgate.out"));
    EXPECT_TRUE(output.empty() || output == "Melodex starting up\r\n") << "the launcher says nothing: " << output;
    // The launcher has ended; the Melodex it started runs on for seconds yet.
    ASSERT_TRUE(eventually([&] { return fs::exists(file("started.png")); }));
    EXPECT_TRUE(melodexRunsOn(root));
    // The log is written out as the program ends.
    auto log = root / "Application Data" / "Melodex" / "log.txt";
    EXPECT_TRUE(eventually([&] { return readFile(log) == "Melodex starting up\r\n"; }, std::chrono::seconds(20)));
}

TEST_F(HopgateProgramTest, ItStartsTheProgramBesideItWithNoArgumentsAndTheCallersEnvironment)
{
    // A stand-in Melodex beside a copy of the launcher records how it was started.
    fs::path bin = file("elsewhere");
    fs::create_directories(bin);
    copyExecutable(HOPGATE_BINARY, bin / "hopgate");
    writeFile(bin / "melodex",
              "#!/bin/sh\necho \"$#\" >\"$RECORD.tmp\"\nenv >>\"$RECORD.tmp\"\nmv \"$RECORD.tmp\" \"$RECORD\"\n");
    fs::permissions(bin / "melodex", fs::perms::owner_all);
    // A melodex earlier on PATH must not be the one started.
    fs::path decoy = file("decoy");
    fs::create_directories(decoy);
    writeFile(decoy / "melodex", "#!/bin/sh\ntouch \"$RECORD.decoy\"\n");
    fs::permissions(decoy / "melodex", fs::perms::owner_all);

    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ChildProcess hopgate({ (bin / "hopgate").string(), "--please", "ignore" },
                         settingsOf({ "MELODEX_ROOT=" + root.string(), "RECORD=" + file("record").string(),
                                      "CALLER_MARK=from the caller", "PATH=" + decoy.string() + ":" + path }),
                         file("hopgate.out"));
    ASSERT_TRUE(hopgate.started());
    EXPECT_EQ(hopgate.wait(), 0);
    EXPECT_EQ(programOutput(file("hopgate.out")), "");
    ASSERT_TRUE(eventually([&] { return fs::exists(file("record")); }));
    std::string record = readFile(file("record"));
    EXPECT_EQ(record.substr(0, 2), "0\n") << "no arguments are passed on";
    EXPECT_NE(record.find("\nCALLER_MARK=from the caller\n"), std::string::npos);
    EXPECT_NE(record.find("\nMELODEX_ROOT=" + root.string() + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file("record.decoy")));
}

TEST_F(HopgateProgramTest, WithNothingBesideItItStillEndsWithZeroAndShowsNothing)
{
    fs::path bin = file("alone");
    fs::create_directories(bin);
    copyExecutable(HOPGATE_BINARY, bin / "hopgate");
    ChildProcess hopgate({ (bin / "hopgate").string() }, settingsOf({ "MELODEX_ROOT=" + root.string() }),
                         file("hopgate.out"));
    ASSERT_TRUE(hopgate.started());
    EXPECT_EQ(hopgate.wait(), 0);
    EXPECT_EQ(programOutput(file("hopgate.out")), "");
    EXPECT_FALSE(fs::exists(root)) << "the launcher leaves nothing behind";
}

TEST_F(HopgateProgramTest, ARunningHiddenMelodexComesBackAndNoOtherStarts)
{
    auto hidden = file("hidden.png"), shown = file("shown.png");
    writeFile(file("script.txt"),
              "wait 1000\nkey RETURN\nwait 300\nkey ESCAPE\nwait 300\nshot " + hidden.string() + "\nwait 3000\nshot "
                  + shown.string() + "\n");
    ChildProcess melodex({ MELODEX_BINARY }, headless(file("script.txt")), file("melodex.out"));
    ASSERT_TRUE(melodex.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(hidden); }));

    // The launcher sits beside a stand-in that would show any start it made.
    fs::path bin = file("bin");
    fs::create_directories(bin);
    copyExecutable(HOPGATE_BINARY, bin / "hopgate");
    writeFile(bin / "melodex", "#!/bin/sh\ntouch \"$RECORD\"\n");
    fs::permissions(bin / "melodex", fs::perms::owner_all);
    ChildProcess hopgate({ (bin / "hopgate").string() },
                         settingsOf({ "MELODEX_ROOT=" + root.string(), "RECORD=" + file("record").string() }),
                         file("hopgate.out"));
    ASSERT_TRUE(hopgate.started());
    EXPECT_EQ(hopgate.wait(), 0);
    EXPECT_EQ(programOutput(file("hopgate.out")), "");

    EXPECT_EQ(melodex.wait(), 0);
    EXPECT_FALSE(fs::exists(file("record"))) << "nothing else was started";
    auto hiddenFrame = readPng(hidden), shownFrame = readPng(shown);
    ASSERT_TRUE(hiddenFrame && shownFrame);
    EXPECT_NE(hiddenFrame->pixel(120, 10), BAR_BLUE) << "hidden: no banner on the display";
    EXPECT_EQ(shownFrame->pixel(120, 10), BAR_BLUE) << "brought back: the menu's banner";
}

} // namespace
