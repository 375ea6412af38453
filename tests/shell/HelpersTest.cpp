/*
 * Checks the owner id read from the registry, the log, text conversion and the handing of
 * addresses to the browser. The settings tests write a registry file into the device before
 * anything reads it, then either call loadSettings directly or run the whole start-up. The other
 * tests begin with the program started, so the logs they read open with the start-up line.
 */
#include "shell/Helpers.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::writeFile;

namespace {

class SettingsTest : public AppFixture {
protected:
    void writeRegistry(const std::string& body)
    {
        writeFile(device->registryFile(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodex]\r\n" + body);
    }
};

TEST_F(SettingsTest, TheOwnerIdComesFromTheRegistryWhenItFits)
{
    // A value of 127 characters is the longest taken; at 128, or under another name, the id is
    // 2374. The dword 1 is stored as the bytes 01 00 00 00, which read as UTF-16 text are one
    // character of code 1 and a terminator.
    const std::pair<std::string, std::u16string> cases[] = {
        { "\"ownerID\"=\"5551234\"\r\n", u"5551234" },
        { "\"ownerID\"=\"" + std::string(127, '7') + "\"\r\n", std::u16string(127, u'7') },
        { "\"ownerID\"=\"" + std::string(128, '7') + "\"\r\n", u"2374" },
        { "\"owner\"=\"5551234\"\r\n", u"2374" },
        { "\"ownerID\"=dword:00000001\r\n", u"\x0001" },
    };
    for (const auto& [registry, expected] : cases) {
        writeRegistry(registry);
        // This test does not call start(), so the state gets its device by hand before
        // loadSettings.
        appState.device = &*device;
        loadSettings();
        EXPECT_EQ(appState.ownerId, expected) << registry;
    }
    // ownerId still holds the last case's character, so 2374 here shows that a missing file
    // replaces an old value.
    std::filesystem::remove(device->registryFile());
    loadSettings();
    EXPECT_EQ(appState.ownerId, u"2374");
}

TEST_F(SettingsTest, StartUpLoadsTheOwnerId)
{
    writeRegistry("\"ownerID\"=\"user-42\"\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(appState.ownerId, u"user-42");
}

class HelpersTest : public AppFixture {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
};

TEST_F(HelpersTest, LoggedTextIsWrittenAsItIs)
{
    ::testing::internal::CaptureStdout();
    // Used as a format string, this text would lose its %s and %d.
    logMessage("odd %s %d text\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "odd %s %d text\r\n");
    EXPECT_EQ(log(), "Melodex starting up\r\nodd %s %d text\r\n");
}

TEST_F(HelpersTest, TextConversionKeepsNoneAndEmptyApart)
{
    EXPECT_EQ(toWide(nullptr), std::nullopt);
    EXPECT_EQ(toNarrow(nullptr), std::nullopt);
    EXPECT_EQ(toWide(""), std::u16string());
    EXPECT_EQ(toNarrow(u""), std::string());
    EXPECT_EQ(toWide("http://x/?a=1&b=%20"), u"http://x/?a=1&b=%20");
    EXPECT_EQ(toNarrow(toWide("Caf\xc3\xa9")->c_str()), "Caf\xc3\xa9");
}

TEST_F(HelpersTest, HopgateHandsTheAddressToTheBrowserAndLogsTheOutcome)
{
    Hopgate("http://example.test/a b?c=\"d\";e");
    Hopgate("");
    device.shell->succeed = false;
    Hopgate("http://example.test/");
    // Null leaves neither an address nor a log line, while the empty address above is handed over
    // like the others.
    Hopgate(nullptr);
    EXPECT_EQ(device.shell->urls,
              (std::vector<std::string> { "http://example.test/a b?c=\"d\";e", "", "http://example.test/" }));
    EXPECT_EQ(log(),
              "Melodex starting up\r\n"
              "Hopgate: successfully called ShellExecuteEx\r\n"
              "Hopgate: successfully called ShellExecuteEx\r\n"
              "Hopgate: ShellExecuteEx failed\r\n");
}

} // namespace
