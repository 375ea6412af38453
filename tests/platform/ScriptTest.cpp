#include "platform/headless/Script.h"
#include "platform/Messages.h"
#include "platform/headless/HeadlessDisplay.h"
#include "support/ChildProcess.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

using namespace platform;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;
using testing_support::writeFile;

namespace {

TEST(ScriptTest, ReadsEveryCommand)
{
    TemporaryFolder folder;
    auto file = folder.path() / "script.txt";
    // The comment and the blank line produce no command, so eight lines give six.
    writeFile(file, "# start\nwait 3500\n\nkey F1\nkey 7\nkey 114\nshot out.png\nuntil go\n");
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_EQ(parseScript(file, commands, error), 0) << error;
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].kind, ScriptCommand::WAIT);
    EXPECT_EQ(commands[0].waitMs, 3500u);
    EXPECT_EQ(commands[1].key, uint32_t(VK_F1));
    // A single digit means the key with that character, so 7 gives 55, while the longer 114 below
    // is the key code itself.
    EXPECT_EQ(commands[2].key, uint32_t('7'));
    EXPECT_EQ(commands[3].key, 114u);
    EXPECT_EQ(commands[4].file, "out.png");
    EXPECT_EQ(commands[5].kind, ScriptCommand::UNTIL);
    EXPECT_EQ(commands[5].file, "go");
}

TEST(ScriptTest, MistakesNameTheLineAndFailWithStatusTwo)
{
    TemporaryFolder folder;
    const std::pair<const char*, const char*> cases[] = {
        { "wait 10\njump 3\n", ":2: unknown command 'jump'" },
        { "key HOME\n", ":1: unknown key 'HOME'" },
        { "wait soon\n", ":1: wait needs a number" },
        { "wait -5\n", ":1: wait needs a number" },
        { "shot\n", ":1: shot needs a file name" },
        { "until\n", ":1: until needs a file name" },
        { "key F1 F2\n", ":1: too many words" },
    };
    for (const auto& [script, message] : cases) {
        auto file = folder.path() / "script.txt";
        writeFile(file, script);
        std::vector<ScriptCommand> commands;
        std::string error;
        EXPECT_EQ(parseScript(file, commands, error), 2) << script;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_EQ(parseScript(folder.path() / "none.txt", commands, error), 2);
}

TEST(ScriptTest, KeyNames)
{
    // Case does not matter in names. "9" is a digit key and gives 57, but "13" is already a code
    // and stays 13. 0 means no such key, as for 256, which no longer fits in a byte.
    const std::pair<const char*, uint32_t> cases[] = {
        { "F1", 112 },    { "f2", 113 },    { "UP", 38 },   { "down", 40 },   { "LEFT", 37 },  { "RIGHT", 39 },
        { "RETURN", 13 }, { "ESCAPE", 27 }, { "BACK", 8 },  { "DELETE", 46 }, { "CLEAR", 12 }, { "0", 48 },
        { "9", 57 },      { "13", 13 },     { "175", 175 }, { "256", 0 },     { "", 0 },       { "F13", 0 },
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(keyCodeFromName(name), code) << name;
}

} // namespace

// On the script's clock a wait moves the device's time on at once: a timer
// fires at its due time, and a worker it starts finishes before the clock
// moves on, so what the worker schedules counts from the time it started.
// Without that the clock would be at the wait's end before the worker looked
// at it (it first runs another program), and its callback would fall due
// after the script.
TEST(ScriptTest, OnTheScriptsClockAWaitStepsThroughEachDueTimeAndWaitsForWorkers)
{
    TemporaryFolder folder;
    auto script = folder.path() / "script.txt";
    writeFile(script, "wait 14000\nwait 500\n");
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_EQ(parseScript(script, commands, error), 0) << error;
    for (int round = 0; round < 8; ++round) {
        TestDevice device(folder.path() / ("root" + std::to_string(round)));
        device.clock().set(1000);
        std::vector<std::pair<const char*, uint64_t>> seen; // what ran at which clock time, on the loop's thread
        Device& phone = *device;
        phone.createWindow(u"MELODEX", u"Melodex", [&](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (message == WM_CREATE)
                w.setTimer(1, 3000);
            if (message == WM_TIMER && wParam == 1) {
                w.killTimer(1);
                seen.emplace_back("timer", phone.clock().nowMs());
                phone.startWorker([&](const std::stop_token&) {
                    // A few milliseconds of work first: another program run to its end.
                    EXPECT_EQ(testing_support::runCommand({ "/bin/sh", "-c", "echo ready" }), "ready\n");
                    phone.schedule(11000, [&] { seen.emplace_back("callback", phone.clock().nowMs()); });
                });
            }
            return w.defWindowProc(message, wParam, lParam);
        });
        int status = -1;
        {
            ScriptRunner runner(phone, dynamic_cast<HeadlessDisplay&>(phone.display()), commands, &device.clock());
            Message message;
            while (phone.getMessage(message))
                phone.dispatchMessage(message);
            status = int(message.wParam);
        }
        EXPECT_EQ(status, 0) << "the script's end closes the program";
        using Seen = std::vector<std::pair<const char*, uint64_t>>;
        EXPECT_EQ(seen, (Seen { { "timer", 4000 }, { "callback", 15000 } })) << "round " << round;
        EXPECT_EQ(device.clock().nowMs(), 15500u) << "both waits passed in full";
    }
}
