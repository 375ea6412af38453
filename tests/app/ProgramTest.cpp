// The real program in its own processes, driven by headless scripts in real
// time: what only whole processes can show.
#include "platform/Images.h"
#include "support/ChildProcess.h"
#include "support/TestDevice.h"
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using namespace platform;
using testing_support::programOutput;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

// Runs the built binary as a child process and judges it from outside, by its exit status, what it
// printed, its pictures and the files it left. A test writes a script into its own temporary
// folder, starts a Program on a device root there and waits for it to end. Where a test must act
// in the middle of a run, files keep the two in step: a shot appearing tells the test how far the
// script has come, and a script's "until" holds the program until the test makes the named file.
// This blue at pixel (120, 10) is how the pictures are told apart: it is there when the menu's
// banner is showing.
constexpr Color BAR_BLUE = rgb(0, 119, 192);

// Melodex on a device root of the test's, driven by a headless script (or
// none), what it prints in a file.
class Program : public testing_support::ChildProcess {
public:
    // Both helpers are static because they run before the base class is constructed; the base gets
    // the finished command and settings.
    Program(const std::filesystem::path& root, const std::filesystem::path& script, const std::filesystem::path& output,
            const std::string& display = "headless", const std::vector<std::string>& arguments = {},
            const std::vector<std::string>& settings = {})
        : ChildProcess(commandOf(arguments), settingsFor(root, script, display, settings), output)
    {
    }

private:
    // Takes the caller's settings by value, since it appends the three that come from the
    // constructor's other arguments.
    static std::map<std::string, std::string> settingsFor(const std::filesystem::path& root,
                                                          const std::filesystem::path& script,
                                                          const std::string& display, std::vector<std::string> settings)
    {
        settings.insert(
            settings.end(),
            { "MELODEX_ROOT=" + root.string(), "MELODEX_DISPLAY=" + display, "MELODEX_SCRIPT=" + script.string() });
        return testing_support::settingsOf(settings);
    }
    static std::vector<std::string> commandOf(const std::vector<std::string>& arguments)
    {
        // The binary's path comes first, as argument zero; the caller's arguments follow in their
        // order.
        std::vector<std::string> command { MELODEX_BINARY };
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
};

// Waits for the file to exist, not for its contents to be complete. The tests that go on to read a
// picture do so after the program that wrote it has ended.
bool waitForFile(const std::filesystem::path& path)
{
    return testing_support::eventually([&] { return std::filesystem::exists(path); });
}

TEST(ProgramTest, ASecondStartBringsBackTheHiddenWindowAndLeavesTheLogAlone)
{
    // Declared before the programs, so it is destroyed after them.
    TemporaryFolder folder;
    auto root = folder.path() / "root";
    auto hidden = folder.path() / "hidden.png", shown = folder.path() / "shown.png";
    auto script = folder.path() / "script.txt";
    // The first RETURN leaves the splash and ESCAPE hides the window. After "go" appears, UP and
    // RETURN choose exit from the menu. The last wait would hold the program for another minute,
    // so an earlier end can only come from that exit.
    writeFile(script,
              "wait 1000\nkey RETURN\nwait 300\nkey ESCAPE\nwait 300\nshot " + hidden.string() + "\nuntil "
                  + (folder.path() / "go").string() + "\nshot " + shown.string()
                  + "\nkey UP\nkey RETURN\nwait 60000\n");
    Program first(root, script, folder.path() / "first.out");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitForFile(hidden));
    // Read before the second start, as the state the log must still have at the end.
    std::string logBefore = readFile(root / "Application Data" / "Melodex" / "log.txt");

    // The same root as the first program is what makes this a second start; on another root both
    // would run.
    Program second(root, {}, folder.path() / "second.out");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(programOutput(folder.path() / "second.out"), "") << "the second start writes nothing";
    writeFile(folder.path() / "go", ""); // the second has ended: the next shot shows what it did
    EXPECT_EQ(first.wait(), 0) << "exit from the menu ends the first program with code 0, long before its script would";
    EXPECT_EQ(readFile(root / "Application Data" / "Melodex" / "log.txt"), logBefore);
    // Pins the content itself, since the comparison above would also hold for two equally wrong
    // logs.
    EXPECT_EQ(logBefore, "Melodex starting up\r\n");

    auto hiddenFrame = readPng(hidden), shownFrame = readPng(shown);
    // Stops here when either picture could not be read, because the lines below dereference both.
    ASSERT_TRUE(hiddenFrame && shownFrame);
    EXPECT_NE(hiddenFrame->pixel(120, 10), BAR_BLUE) << "hidden: no banner on the display";
    EXPECT_EQ(shownFrame->pixel(120, 10), BAR_BLUE) << "shown again: the menu's banner";
}

TEST(ProgramTest, AMistakeInTheScriptOrSettingsEndsWithStatusTwo)
{
    TemporaryFolder folder;
    auto script = folder.path() / "script.txt";
    writeFile(script, "wait 100\nfly away\n");
    Program bad(folder.path() / "root", script, folder.path() / "bad.out");
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(readFile(folder.path() / "bad.out").find("script.txt:2: unknown command 'fly'"), std::string::npos);
    // The mistake is found before the program creates its data folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "root" / "Application Data"));

    Program wrongDisplay(folder.path() / "root", {}, folder.path() / "display.out", "television");
    EXPECT_EQ(wrongDisplay.wait(), 2);
    EXPECT_NE(readFile(folder.path() / "display.out").find("MELODEX_DISPLAY"), std::string::npos);
}

TEST(ProgramTest, WhenTheScriptEndsTheProgramIsClosed)
{
    TemporaryFolder folder;
    auto script = folder.path() / "script.txt";
    // No key asks for an exit, so only the end of the script can close the program.
    writeFile(script, "wait 50\n");
    Program program(folder.path() / "root", script, folder.path() / "out");
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(programOutput(folder.path() / "out"), "Melodex starting up\r\n");
}

// Each shot shows what the keys before it led to, however quickly it follows
// them: the splash gives way to the menu on a key, and the highlight moves.
TEST(ProgramTest, AShotShowsTheScreenAfterEveryKeyBeforeIt)
{
    TemporaryFolder folder;
    auto script = folder.path() / "script.txt";
    // There is no wait between a key and its shot, so a shot taken before the key had its effect
    // would show the older screen.
    writeFile(script,
              "key RETURN\nshot " + (folder.path() / "menu.png").string() + "\nkey DOWN\nshot "
                  + (folder.path() / "second.png").string() + "\n");
    // Whether a shot overtakes a key is a matter of timing, so one good round would prove little.
    for (int round = 0; round < 5; ++round) {
        Program program(folder.path() / "root", script, folder.path() / "out");
        // From the second round on, the pictures of the round before are still in the folder; the
        // status is checked before they are read.
        ASSERT_EQ(program.wait(), 0) << readFile(folder.path() / "out");
        auto menu = readPng(folder.path() / "menu.png"), second = readPng(folder.path() / "second.png");
        ASSERT_TRUE(menu && second);
        EXPECT_EQ(menu->pixel(120, 10), BAR_BLUE) << "round " << round << ": the menu's banner, not the splash";
        int differing = 0;
        // The first picture's size bounds the loop for both, which relies on the two shots being
        // equally large.
        for (int32_t y = 0; y < menu->height(); ++y)
            for (int32_t x = 0; x < menu->width(); ++x)
                differing += menu->pixel(x, y) != second->pixel(x, y);
        EXPECT_GT(differing, 0) << "round " << round << ": the highlight moved before the second shot";
    }
}

TEST(ProgramTest, AScriptThatCannotDoWhatItSaysEndsWithAReason)
{
    TemporaryFolder folder;
    struct Case {
        std::string script;
        const char* message;
    };
    // After the failed shot the script would wait a minute, so the program has to end at the
    // failure itself. Of the two waits, the first number still fits a signed 64-bit integer, while
    // the second is too large for any 64-bit one.
    const Case cases[] = {
        { "shot " + (folder.path() / "no" / "such" / "folder" / "x.png").string() + "\nwait 60000\n",
          "cannot write the shot" },
        { "wait 9223372036854775\n", "longer than the clock can count" },
        { "wait 99999999999999999999999\n", "longer than the clock can count" },
    };
    for (const auto& c : cases) {
        auto script = folder.path() / "script.txt";
        writeFile(script, c.script);
        Program program(folder.path() / "root", script, folder.path() / "out");
        EXPECT_EQ(program.wait(), 2) << c.script;
        EXPECT_NE(readFile(folder.path() / "out").find(c.message), std::string::npos)
            << c.script << ": " << readFile(folder.path() / "out");
    }
    // The script's path is the temporary folder itself, which exists but is no file.
    Program folderAsScript(folder.path() / "root", folder.path(), folder.path() / "out");
    EXPECT_EQ(folderAsScript.wait(), 2);
    EXPECT_NE(readFile(folder.path() / "out").find("is a folder, not a script"), std::string::npos);
}

// A stop signal closes the program the way Exit does, at once and with
// 128 + the signal's number: on the menu, while it records (the recording's
// worker is stopped and joined) and also when it was started with SIGINT
// ignored (as a shell starts a program in the background).
TEST(ProgramTest, AStopSignalClosesTheProgramThroughItsExit)
{
    TemporaryFolder folder;
    auto song = folder.path() / "song.wav";
    writeFile(song, testing_support::makeWave(8000, 1, 16, testing_support::makeSweep(8000, 12, 200, 3000)));
    // The sign that the script has reached the state in which the signal is to arrive.
    auto shot = folder.path() / "shot.png";
    auto never = folder.path() / "never";
    // Each script ends waiting for a file nobody makes: only the signal ends it.
    const std::string onTheMenu = "key RETURN\nshot " + shot.string() + "\nuntil " + never.string() + "\n";
    // On the script's clock the 3 s prompt passes at once; the recording has begun.
    const std::string recording
        = "key RETURN\nkey RETURN\nwait 4000\nshot " + shot.string() + "\nuntil " + never.string() + "\n";
    struct Case {
        // Both sent and used for the expected status: SIGHUP (1) gives 129, SIGINT (2) gives 130
        // and SIGTERM (15) gives 143.
        int signal;
        bool ignoredAtStart;
        // Must stay a reference: the failure text below recognises the recording case by the
        // string's address, which a copy would not share.
        const std::string& script;
        const char* line;
    };
    const Case cases[] = {
        { SIGINT, false, onTheMenu, "melodex: SIGINT: closing" },
        { SIGINT, true, onTheMenu, "melodex: SIGINT: closing" },
        { SIGTERM, false, onTheMenu, "melodex: SIGTERM: closing" },
        { SIGHUP, false, onTheMenu, "melodex: SIGHUP: closing" },
        { SIGINT, false, recording, "melodex: SIGINT: closing" },
    };
    for (const Case& c : cases) {
        // A shot left from the case before would end the wait below at once, and the signal could
        // come before the program is ready.
        std::filesystem::remove(shot);
        std::filesystem::remove_all(folder.path() / "root");
        auto script = folder.path() / "script.txt";
        writeFile(script, c.script);
        // An ignored signal stays ignored in a newly started program, so the test sets its own
        // handling just before the start. Setting the default in the other cases keeps them
        // independent of how the test itself was started.
        auto previous = std::signal(SIGINT, c.ignoredAtStart ? SIG_IGN : SIG_DFL);
        Program program(folder.path() / "root", script, folder.path() / "out", "headless", {},
                        { "MELODEX_CLOCK=script", "MELODEX_MIC=file:" + song.string() });
        // Put back straight after the start; the child already has its own copy of the setting.
        std::signal(SIGINT, previous);
        std::string what = std::string(c.line) + (c.ignoredAtStart ? ", ignored at start" : "")
            + (&c.script == &recording ? ", recording" : "");
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(waitForFile(shot)) << what << ": " << readFile(folder.path() / "out");
        program.signal(c.signal);
        EXPECT_EQ(program.wait(std::chrono::seconds(60)), 128 + c.signal)
            << what << ": " << readFile(folder.path() / "out");
        std::string out = programOutput(folder.path() / "out");
        // The starting line is 21 characters long, counting its CR and LF.
        EXPECT_EQ(out.substr(0, 21), "Melodex starting up\r\n") << what;
        // Compares the last characters of the output: for SIGINT, the 24 of the line and its
        // newline. Lines between the start and the end are left unchecked.
        EXPECT_EQ(out.substr(out.size() - std::strlen(c.line) - 1), std::string(c.line) + "\n") << what << ": " << out;
    }
}

// The history comes out as CSV while the program runs on the same device:
// no window and no instance check, and nothing in the folder changes.
TEST(ProgramTest, TheHistoryIsExportedWhileTheProgramRuns)
{
    TemporaryFolder folder;
    auto root = folder.path() / "root";
    auto data = root / "Application Data" / "Melodex";
    std::filesystem::create_directories(data);
    // Tag 0: album "A", artist "B", title "C, D" and five empty byte texts.
    writeFile(data / "0.dat", std::string("A\0\0\0B\0\0\0C\0,\0 \0D\0\0\0\0\0\0\0\0", 23));
    auto script = folder.path() / "script.txt";
    auto shot = folder.path() / "running.png";
    // The shot shows the test that the program is up, and the long wait keeps it running during
    // the exports.
    writeFile(script, "wait 300\nshot " + shot.string() + "\nwait 60000\n");
    Program running(root, script, folder.path() / "running.out");
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(waitForFile(shot));

    auto csv = folder.path() / "history.csv";
    Program toFile(root, {}, folder.path() / "file.out", "window", { "--export-history", csv.string() });
    EXPECT_EQ(toFile.wait(), 0) << readFile(folder.path() / "file.out");
    std::string text = readFile(csv);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "tag,saved,artist,title,album,ringer,full song,wallpaper,recommend");
    // The row's tag is checked apart from the rest because the "saved" column between them is not
    // fixed by this test.
    EXPECT_NE(text.find("\r\n0,"), std::string::npos) << text;
    // The title is quoted because it contains a comma. The four commas after the album leave
    // ringer, full song, wallpaper and recommend empty.
    EXPECT_NE(text.find(",B,\"C, D\",A,,,,\r\n"), std::string::npos) << text;
    Program toOutput(root, {}, folder.path() / "output.out", "window", { "--export-history" });
    EXPECT_EQ(toOutput.wait(), 0);
    // The whole output must equal the file, so even one extra line would fail.
    EXPECT_EQ(readFile(folder.path() / "output.out"), text) << "standard output gets the same";
    Program unwritable(root, {}, folder.path() / "bad.out", "window",
                       { "--export-history", (folder.path() / "no" / "such" / "x.csv").string() });
    EXPECT_EQ(unwritable.wait(), 2);
    EXPECT_NE(readFile(folder.path() / "bad.out").find("cannot write"), std::string::npos);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> { "0.dat", "log.txt" })) << "the export adds nothing";
    // The listing is done, so the program need not sit out its script.
    running.signal(SIGTERM);
    running.wait();
}

} // namespace
