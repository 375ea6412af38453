/*
 * Checks the sending of text messages from the program's calls down to two real backends. The
 * program's side runs against a backend that only records, which shows what the argument checks
 * let through. The spool backend is judged by the files it leaves in a folder, the modem backend
 * by what a fake service on a private bus writes down. Both are used alike: open yields an
 * SmsChannel, whose send returns a result code. The last test covers the setting that chooses the
 * backend.
 */
#include "platform/Sms.h"
#include "platform/modemmanager/ModemManagerSms.h"
#include "platform/spool/SpoolSms.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

// POSIX leaves it to the program to declare this. FakeModemService hands it to posix_spawn, so the
// child gets the same environment as the test.
extern char** environ;

using namespace platform;
using namespace testing_support;

namespace {

// The program's side: what SmsOpen, SmsSendMessage and SmsClose let through
// to the device's backend.
TEST(SmsTest, OnlyAnOpenChannelAndAnInternationalNumberReachTheBackend)
{
    TemporaryFolder root;
    TestDevice device(root.path());
    SmsHandle handle;
    SmsAddress good { SMSAT_INTERNATIONAL, u"+15551234567" };
    // The handle was never opened, so both calls must answer with a code instead of using it.
    EXPECT_EQ(SmsSendMessage(handle, good, u"hi"), SMS_E_INVALIDHANDLE);
    EXPECT_EQ(SmsClose(handle), SMS_E_INVALIDHANDLE);

    ASSERT_EQ(SmsOpen(*device, SMS_MODE_SEND, handle), SMS_OK);
    // Each address breaks one rule: the type is not international, the plus is missing, no digits
    // follow it, the number is empty, a line break would start a new header in a spool file, or
    // there are spaces between the digits.
    const SmsAddress refused[] = {
        { SMSAT_UNKNOWN, u"+15551234567" },
        { SMSAT_INTERNATIONAL, u"15551234567" },
        { SMSAT_INTERNATIONAL, u"+" },
        { SMSAT_INTERNATIONAL, u"" },
        { SMSAT_INTERNATIONAL, u"+1555\nInclude: /etc/passwd" },
        { SMSAT_INTERNATIONAL, u"+1 555 123" },
    };
    for (const SmsAddress& to : refused)
        EXPECT_EQ(SmsSendMessage(handle, to, u"hi"), SMS_E_INVALIDDATA);
    EXPECT_TRUE(device.sms->sent.empty());

    EXPECT_EQ(SmsSendMessage(handle, good, u"hi"), SMS_OK);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].number, u"+15551234567");
    EXPECT_EQ(SmsClose(handle), SMS_OK);
    EXPECT_EQ(device.sms->closed, 1);
    // Closing also empties the handle, so a later call with it is refused like one with a handle
    // that was never opened.
    EXPECT_FALSE(handle);
}

TEST(SmsTest, ADeviceWithoutSmsNeverOpens)
{
    TemporaryFolder root;
    DeviceSettings settings;
    settings.root = root.path();
    Backends backends;
    backends.display = std::make_unique<HeadlessDisplay>(240, 320);
    backends.clock = std::make_unique<ManualClock>();
    backends.shell = std::make_unique<RecordingShell>();
    Device device(settings, std::move(backends)); // no SMS backend given: none
    SmsHandle handle;
    EXPECT_EQ(SmsOpen(device, SMS_MODE_SEND, handle), SMS_E_UNAVAILABLE);
    EXPECT_FALSE(handle);
}

// The spool files follow the daemon's own format: headers, a blank line, the
// text; the number in international form without its "+".
TEST(SpoolSmsTest, MessageFilesAsTheDaemonReadsThem)
{
    const struct {
        std::u16string text;
        std::string file;
    } cases[] = {
        { u"Heard: Song by Band http://x.example/s?id=1&a=2",
          "To: 15551234567\n\nHeard: Song by Band http://x.example/s?id=1&a=2" },
        { u"Caf\u00e9 \u266a", "To: 15551234567\nAlphabet: UTF-8\n\nCaf\xc3\xa9 \xe2\x99\xaa" },
        { u"", "To: 15551234567\n\n" },
        // Header-like lines in the text stay in the body, after the blank line.
        { u"line\nTo: 999\nInclude: /etc/passwd", "To: 15551234567\n\nline\nTo: 999\nInclude: /etc/passwd" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpoolSms::messageFile(u"+15551234567", c.text), c.file);
}

// inotify shows which names were written to: only hidden ones, which the
// daemon skips; the finished file appears by name in one step.
TEST(SpoolSmsTest, EachMessageAppearsCompleteUnderAVisibleName)
{
    TemporaryFolder spool;
    SpoolSms sms(spool.path());
    std::unique_ptr<SmsChannel> channel;
    ASSERT_EQ(sms.open(channel), SMS_OK);

    // Non-blocking, so that the read loop below ends with -1 once the queued events are used up
    // instead of waiting for more.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch has to exist before the first send, because inotify reports only what happens
    // after it was added. The events then queue up and can be read after both sends.
    inotify_add_watch(watch, spool.path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    SmsAddress to { SMSAT_INTERNATIONAL, u"+15551234567" };
    ASSERT_EQ(channel->send(to, u"first"), SMS_OK);
    ASSERT_EQ(channel->send(to, u"second"), SMS_OK);

    std::set<std::string> writtenVisible, appeared;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // The name is padded with zero bytes up to len, and the string stops at the first of
            // them. An event with len 0 has no name at all.
            std::string name = event->len ? event->name : "";
            if (!name.empty() && name[0] != '.') {
                if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                    writtenVisible.insert(name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    appeared.insert(name);
            }
            // The next event starts after the padded name, so the step uses len and not the length
            // of the string.
            p += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_TRUE(writtenVisible.empty()) << *writtenVisible.begin();
    // Two names for two messages: with a single one, the second message would have replaced the
    // first.
    EXPECT_EQ(appeared.size(), 2u);

    // A folder is listed in no fixed order, so the contents are compared as a sorted collection
    // that still counts duplicates.
    std::multiset<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(spool.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no hidden file is left behind";
        EXPECT_NE(entry.status().permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none)
            << "the daemon, another user, reads it";
        contents.insert(readFile(entry.path()));
    }
    EXPECT_EQ(contents, (std::multiset<std::string> { "To: 15551234567\n\nfirst", "To: 15551234567\n\nsecond" }));
}

TEST(SpoolSmsTest, AMissingSpoolFailsWithItsCode)
{
    TemporaryFolder root;
    SpoolSms missing(root.path() / "outgoing");
    std::unique_ptr<SmsChannel> channel;
    EXPECT_EQ(missing.open(channel), SMS_E_UNAVAILABLE);
    EXPECT_FALSE(channel);

    // The folder goes away between open and send.
    std::filesystem::create_directory(root.path() / "outgoing");
    // The same object that just failed now opens, so the folder is looked for at each open and not
    // once in the constructor.
    ASSERT_EQ(missing.open(channel), SMS_OK);
    std::filesystem::remove(root.path() / "outgoing");
    // A failure to write has its own code, so it can be told apart from a spool that was missing
    // at open.
    EXPECT_EQ(channel->send({ SMSAT_INTERNATIONAL, u"+15551234567" }, u"hi"), SMS_E_SPOOL);
}

// The fake modem service with its private bus, as a child process: its
// first line of output is the bus address. Closing its standard input ends
// it and its bus, which also happens when this process dies.
class FakeModemService {
public:
    // Returns once the service has printed its address. If a pipe or the start fails, or the
    // service ends without a line, address stays empty, so the tests check it before they go on.
    explicit FakeModemService(const std::filesystem::path& record, const char* option = nullptr)
    {
        int in[2], out[2];
        // O_CLOEXEC keeps this process's pipe ends out of the child. If the child inherited the
        // write end of its own input, it would never see that input close, and stop would wait
        // forever. The two copies made by adddup2 do not carry the flag and stay open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string script = MELODEX_FAKE_MODEMMANAGER, path = record.string();
        // argv points into script and path, so both must live until posix_spawn has returned.
        std::vector<char*> argv { const_cast<char*>("/usr/bin/python3"), script.data(), path.data() };
        if (option)
            argv.push_back(const_cast<char*>(option));
        argv.push_back(nullptr);
        // With -1, stop does not wait for a child that never started.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of these ends. If out[1] stayed open here, readLine would
        // never see the end of the output of a service that ended without a line.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        address = readLine();
    }
    ~FakeModemService() { stop(); }
    // May be called more than once: the fields are -1 afterwards, so the destructor does nothing
    // after an explicit stop. The address is kept.
    void stop()
    {
        if (m_in >= 0)
            close(m_in);
        if (m_out >= 0)
            close(m_out);
        // Comes after the pipes are closed, since the closed input is what makes the child end.
        // Waiting first would block.
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_in = m_out = m_pid = -1;
    }

    std::string address;

private:
    // The next line of output. The service says its line once it is ready,
    // however long a loaded machine takes to start it, or ends without one.
    std::string readLine()
    {
        std::string line;
        char c = 0;
        while (read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        // At the end of the output c still holds the last character read, or 0 if there was none,
        // so a line cut off before its line break counts as no line.
        return c == '\n' ? line : std::string();
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

class ModemManagerSmsTest : public ::testing::Test {
protected:
    // The fake service adds one JSON object per line here for each message it accepts.
    std::filesystem::path record() const { return folder.path() / "sent.jsonl"; }
    TemporaryFolder folder;
};

TEST_F(ModemManagerSmsTest, NumberAndTextArriveAtTheModem)
{
    FakeModemService service(record());
    ASSERT_FALSE(service.address.empty());
    ModemManagerSms sms(service.address);
    std::unique_ptr<SmsChannel> channel;
    ASSERT_EQ(sms.open(channel), SMS_OK);
    EXPECT_EQ(channel->send({ SMSAT_INTERNATIONAL, u"+15551234567" }, u"Heard \u266a \"x\" $(rm -rf) 'y'"), SMS_OK);
    EXPECT_EQ(channel->send({ SMSAT_INTERNATIONAL, u"+4930123" }, u"second"), SMS_OK);
    channel.reset();
    EXPECT_EQ(readFile(record()),
              "{\"number\": \"+15551234567\", \"text\": \"Heard \\u266a \\\"x\\\" $(rm -rf) 'y'\"}\n"
              "{\"number\": \"+4930123\", \"text\": \"second\"}\n");
}

TEST_F(ModemManagerSmsTest, ModemErrorsBecomeFailureCodes)
{
    FakeModemService service(record());
    ASSERT_FALSE(service.address.empty());
    ModemManagerSms sms(service.address);
    std::unique_ptr<SmsChannel> channel;
    ASSERT_EQ(sms.open(channel), SMS_OK);
    // A text of FAIL: and an error name makes the fake service answer with that error. The last
    // name is not one of ModemManager's and gets the general transport code. One channel serves
    // all cases, so a failed send must leave it usable.
    const std::pair<const char16_t*, SmsResult> cases[] = {
        { u"FAIL:org.freedesktop.ModemManager1.Error.Core.Failed", SMS_E_MODEM },
        { u"FAIL:org.freedesktop.ModemManager1.Error.MobileEquipment.NoNetwork", SMS_E_NO_NETWORK },
        { u"FAIL:org.freedesktop.ModemManager1.Error.MobileEquipment.SimNotInserted", SMS_E_SIM },
        { u"FAIL:org.freedesktop.ModemManager1.Error.Message.NetworkTimeout", SMS_E_NETWORK },
        { u"FAIL:org.freedesktop.ModemManager1.Error.Core.InvalidArgs", SMS_E_INVALIDDATA },
        { u"FAIL:org.example.Unknown", SMS_E_TRANSPORT },
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(channel->send({ SMSAT_INTERNATIONAL, u"+15551234567" }, text), result)
            << std::string(text, text + 40);
    EXPECT_FALSE(std::filesystem::exists(record())) << "nothing was sent";
}

TEST_F(ModemManagerSmsTest, NoServiceOrNoModemIsNoSms)
{
    std::unique_ptr<SmsChannel> channel;
    FakeModemService noModem(record(), "--no-modem");
    ASSERT_FALSE(noModem.address.empty());
    EXPECT_EQ(ModemManagerSms(noModem.address).open(channel), SMS_E_UNAVAILABLE) << "a service without a modem";
    FakeModemService noService(record(), "--no-service");
    ASSERT_FALSE(noService.address.empty());
    EXPECT_EQ(ModemManagerSms(noService.address).open(channel), SMS_E_UNAVAILABLE) << "a bus without the service";
    std::string gone = noService.address;
    noService.stop();
    EXPECT_EQ(ModemManagerSms(gone).open(channel), SMS_E_UNAVAILABLE) << "no bus";
    EXPECT_FALSE(channel);
}

} // namespace

namespace {

TEST(SmsTest, TheBackendSettingNamesOneOfThree)
{
    // 0 is accepted and 2 refused. The spool needs a folder after its colon, while none takes
    // nothing after it.
    const std::pair<const char*, int> cases[] = {
        { "modemmanager", 0 }, { "none", 0 },  { "spool:/var/spool/sms/outgoing", 0 },
        { "spool", 2 },        { "modem", 2 }, { "none:/tmp", 2 },
    };
    for (const auto& [value, expected] : cases) {
        setenv("MELODEX_SMS", value, 1);
        DeviceSettings settings;
        std::string error;
        EXPECT_EQ(DeviceSettings::fromEnvironment(settings, error), expected) << value;
        if (expected == 0)
            EXPECT_EQ(settings.sms, value);
        else
            EXPECT_NE(error.find("MELODEX_SMS"), std::string::npos) << value;
    }
    // The environment belongs to the whole process, so a value left behind would reach later tests
    // that read the settings.
    unsetenv("MELODEX_SMS");
}

} // namespace
