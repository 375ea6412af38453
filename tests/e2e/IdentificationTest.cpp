// A whole identification as a user makes it: the real Melodex on the headless
// display, a demo song as its microphone, the real identification service on
// loopback, a spool folder for text messages and a stand-in browser. Each
// failure names the screen, file or request that was wrong.
#include "history/TagFile.h"
#include "history/TagRecord.h"
#include "platform/Images.h"
#include "platform/Text.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "support/AppFixture.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/PulseServer.h"
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;
using platform::Bitmap;

namespace {

struct DemoSong {
    std::string title, artist;
};

// The demo catalogue, built once for every test here, and its songs as WAV
// files for the microphone.
class DemoCatalogue {
public:
    // Runs the service's program twice: once to build the catalogue and the WAV files, once to
    // list what was built. A failure leaves ready false, which each test's SetUp asserts, so
    // nothing is thrown here.
    DemoCatalogue()
    {
        std::string catalogue = (folder.path() / "catalogue").string();
        ChildProcess demo({ IDSERVER_BINARY, "demo", "--catalogue", catalogue, "--songs", "4", "--wav",
                            (folder.path() / "songs").string() },
                          {}, folder.path() / "demo.out");
        ready = demo.wait(std::chrono::seconds(120)) == 0;
        std::istringstream list(runCommand({ IDSERVER_BINARY, "list", "--catalogue", catalogue }));
        std::string line;
        // "ID<TAB>LENGTH<TAB>TITLE<TAB>ARTIST<TAB>ALBUM<TAB>demo:N": NN.wav is song N.
        while (std::getline(list, line)) {
            // Splitting at tabs keeps empty fields in the middle, so title and artist stay at
            // positions 2 and 3.
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');)
                fields.push_back(field);
            // Rows of another shape are passed over. For a last field of "demo:3" the text after
            // the five characters of "demo:" gives key 3, the number that also names 03.wav.
            if (fields.size() == 6 && fields[5].rfind("demo:", 0) == 0)
                songs[std::stoi(fields[5].substr(5))] = { fields[2], fields[3] };
        }
    }

    // The n-th demo song whole, as the service writes it for playing to a microphone.
    std::filesystem::path microphoneFile(int n) const
    {
        // One-digit numbers get a leading zero: 1 gives 01.wav, 12 gives 12.wav.
        return folder.path() / "songs" / ((n < 10 ? "0" : "") + std::to_string(n) + ".wav");
    }

    std::string catalogue() const { return (folder.path() / "catalogue").string(); }

    // Holds the catalogue that every service process reads, so this object has to outlive the
    // tests that start one.
    TemporaryFolder folder;
    bool ready = false;
    std::map<int, DemoSong> songs;
};

class IdentificationTest : public ::testing::Test {
protected:
    // The catalogue is shared and only read by the tests; what a test writes goes into its own
    // folder member.
    static void SetUpTestSuite() { demo = new DemoCatalogue; }
    static void TearDownTestSuite() { delete demo; }

    void SetUp() override
    {
        ASSERT_TRUE(demo->ready) << "the demo catalogue could not be built";
        std::filesystem::create_directories(spool());
        // The browser: writes the address it was given where the test can read it.
        writeFile(folder.path() / "browser",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (folder.path() / "opened.txt").string() + "'\n");
        // Melodex runs this file as a program, which needs the execute permission. The script
        // appends, so a second opening would add a line to opened.txt instead of replacing the
        // first.
        std::filesystem::permissions(folder.path() / "browser", std::filesystem::perms::owner_all);
    }

    // Sets port, which runMelodex passes on, so it must be called first. A test that wants no
    // service, or one of its own, sets port itself.
    void startService()
    {
        port = freePort();
        service = std::make_unique<ChildProcess>(std::vector<std::string> { IDSERVER_BINARY, "serve", "--catalogue",
                                                                            demo->catalogue(), "--listen",
                                                                            "127.0.0.1:" + std::to_string(port) },
                                                 std::map<std::string, std::string> {}, folder.path() / "service.out");
        // Melodex started before the service listens would be refused the connection and show its
        // error screen.
        ASSERT_TRUE(eventually([&] { return accepts(port); })) << "the service did not start listening";
    }

    // Runs Melodex with the script to its end; false when it failed.
    // An empty microphone is the default one, the sound server's. The script
    // moves the device's clock ("script"), so the prompt and the recording
    // take no real time; a sound server plays in real time, and Melodex hears
    // it on the system clock.
    ::testing::AssertionResult runMelodex(const std::filesystem::path& microphone, const std::string& script,
                                          const std::string& clock = "script")
    {
        writeFile(folder.path() / "script.txt", script);
        ChildProcess melodex({ MELODEX_BINARY },
                             { { "MELODEX_DISPLAY", "headless" },
                               { "MELODEX_ROOT", root().string() },
                               { "MELODEX_SCRIPT", (folder.path() / "script.txt").string() },
                               { "MELODEX_CLOCK", clock },
                               { "MELODEX_MIC", microphone.empty() ? "" : "file:" + microphone.string() },
                               { "MELODEX_CONNECT_TO", "localhost:80:127.0.0.1:" + std::to_string(port) },
                               { "MELODEX_SMS", "spool:" + spool().string() },
                               { "MELODEX_BROWSER", (folder.path() / "browser").string() } },
                             folder.path() / "melodex.out");
        int status = melodex.wait(std::chrono::seconds(120));
        if (status != 0)
            return ::testing::AssertionFailure() << "Melodex ended with " << status << ":\n"
                                                 << readFile(folder.path() / "melodex.out");
        return ::testing::AssertionSuccess();
    }

    std::filesystem::path root() const { return folder.path() / "device"; }
    std::filesystem::path dataFolder() const { return root() / "Application Data" / "Melodex"; }
    std::filesystem::path spool() const { return folder.path() / "spool"; }
    std::string shot(const std::string& name) const { return (folder.path() / (name + ".png")).string(); }
    // Many checks add this to their failure message, since the program's log tells how far it
    // came.
    std::string log() const { return readFile(dataFolder() / "log.txt"); }

    // True when the picture stands at (x, y) in the named shot.
    bool shows(const std::string& name, int32_t id, int32_t x, int32_t y)
    {
        // False also when the shot is missing or the picture cannot be loaded, so a check that a
        // picture is absent needs one beside it that the shot exists.
        auto frame = platform::readPng(shot(name));
        auto picture = platform::loadImageResource(melodexModule(), id);
        return frame && picture && !findDifference(*frame, *picture, x, y);
    }
    std::vector<std::filesystem::path> tagFiles()
    {
        std::vector<std::filesystem::path> files;
        // With the error code a data folder that does not exist gives an empty list instead of an
        // exception, which the tests expecting no tags rely on.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder(), ignored))
            if (entry.path().extension() == ".dat")
                files.push_back(entry.path());
        return files;
    }

    static DemoCatalogue* demo;
    // A new folder for each test, so device files, spooled messages and shots of one test are not
    // seen by another.
    TemporaryFolder folder;
    std::unique_ptr<ChildProcess> service;
    int port = 0;
};

DemoCatalogue* IdentificationTest::demo = nullptr;

// The listening prompt (3 s), the recording (11 s) and the exchange fit in
// this with room to spare.
constexpr const char* UNTIL_THE_ANSWER = "wait 19000\n";
// The x that centres the success banner on the 240-pixel screen, negative if the banner is wider.
// The no-match test uses it for the product banner too, so both must stand at the same x.
constexpr int32_t BANNER_X = 240 / 2 - IMG_SUCCESS_BANNER_WIDTH / 2;

TEST_F(IdentificationTest, ADemoSongIsIdentifiedSavedSharedAndOpened)
{
    startService();
    // The first RETURN leads to the main menu and the second starts the identification. The wait
    // covers 14 s of prompt and recording and leaves 5 s for the exchange. After the two ESCAPE
    // keys, DOWN and RETURN open the manage screen, as they do from the main menu in the second
    // run below.
    std::string script = std::string("key RETURN\nkey RETURN\n") + UNTIL_THE_ANSWER + "shot " + shot("results")
        + "\nkey RETURN\n"                                 // the first link, in the browser
        + "key UP\nkey RETURN\nshot " + shot("sms") + "\n" // Share ID, wrapping up to it
        + "key 5\nkey 5\nkey 5\nkey 0\nkey 1\nkey 2\nkey 3\nkey 4\nkey 5\nkey 6\nkey F2\n" + "shot " + shot("sent")
        + "\nkey ESCAPE\nkey ESCAPE\nkey DOWN\nkey RETURN\nshot " + shot("manage") + "\n";
    ASSERT_TRUE(runMelodex(demo->microphoneFile(1), script));
    const DemoSong& song = demo->songs[1];

    EXPECT_TRUE(shows("results", IMG_SUCCESS_BANNER, BANNER_X, 0)) << "the results screen with a match\n" << log();
    auto tags = tagFiles();
    // An assertion, not an expectation, because tags[0] is read from here on.
    ASSERT_EQ(tags.size(), 1u) << "one tag saved in " << dataFolder();
    TagRecord record;
    std::string bytes = readFile(tags[0]);
    // The length is passed along, so zero bytes inside the file do not cut it short.
    ASSERT_TRUE(TagFile::decode({ reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() }, record))
        << tags[0] << " is not a tag file";
    EXPECT_EQ(platform::utf16ToUtf8(record.trackTitle), song.title) << tags[0];
    EXPECT_EQ(platform::utf16ToUtf8(record.artist), song.artist) << tags[0];
    auto art = tags[0];
    // The art lies beside the tag file under the same name with another extension.
    art.replace_extension(".jpg");
    EXPECT_TRUE(platform::loadImageFile(art)) << "the album art from the service, " << art;

    std::string opened = readFile(folder.path() / "opened.txt");
    // Comparing the whole file also shows that the browser was opened once and with a single
    // argument.
    EXPECT_EQ(opened, record.ringer + "\n") << "the browser opens the first link, the ringtone's";

    std::vector<std::string> messages;
    for (const auto& entry : std::filesystem::directory_iterator(spool()))
        messages.push_back(readFile(entry.path()));
    ASSERT_EQ(messages.size(), 1u) << "one message in the spool folder";
    // The script types the ten digits 5550123456, and the message carries them with a 1 in front.
    EXPECT_NE(messages[0].find("To: 15550123456\n"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(record.smsMessage), std::string::npos) << messages[0];
    EXPECT_TRUE(shows("sent", IMG_SUCCESS_BANNER, BANNER_X, 0)) << "back on the results screen after sending";

    EXPECT_TRUE(shows("manage", IMG_MANAGE_BANNER, 240 / 2 - IMG_MANAGE_BANNER_WIDTH / 2, 0)) << "the manage screen";
    // The same screen on a device with no history, to see that a row is listed.
    writeFile(folder.path() / "empty.txt", "key RETURN\nkey DOWN\nkey RETURN\nshot " + shot("empty") + "\n");
    // This run has its own root and needs neither service nor microphone. Its keys go from the
    // main menu straight to the manage screen, so apart from the list it should look as in the
    // first run.
    ChildProcess empty({ MELODEX_BINARY },
                       { { "MELODEX_DISPLAY", "headless" },
                         { "MELODEX_ROOT", (folder.path() / "empty-device").string() },
                         { "MELODEX_SCRIPT", (folder.path() / "empty.txt").string() } },
                       folder.path() / "empty.out");
    ASSERT_EQ(empty.wait(), 0);
    auto listed = platform::readPng(shot("manage")), none = platform::readPng(shot("empty"));
    ASSERT_TRUE(listed && none);
    // Here a difference is wanted: findDifference gives a value when the two frames are not alike.
    EXPECT_TRUE(findDifference(*listed, *none, 0, 0)) << "the manage screen lists the saved song";
}

// The service runs and answers, so this is the results screen in its other look and not the error
// screen.
TEST_F(IdentificationTest, ASongOutsideTheCatalogueGivesNoMatch)
{
    startService();
    auto unknown = folder.path() / "unknown.wav";
    writeFile(unknown, makeWave(8000, 1, 16, makeSweep(8000, 12, 200, 3000)));
    ASSERT_TRUE(runMelodex(
        unknown, std::string("key RETURN\nkey RETURN\n") + UNTIL_THE_ANSWER + "shot " + shot("results") + "\n"));
    EXPECT_TRUE(shows("results", IMG_PRODUCT_BANNER, BANNER_X, 0)) << "the no-match look\n" << log();
    // The check before this one has shown that the shot exists and can be read, so false here
    // really means that the banner is absent.
    EXPECT_FALSE(shows("results", IMG_SUCCESS_BANNER, BANNER_X, 0)) << "no match, no success banner";
    EXPECT_TRUE(tagFiles().empty()) << "nothing saved";
}

TEST_F(IdentificationTest, AServiceThatIsNotThereGivesTheErrorScreen)
{
    // startService is left out, so the connection to this port is refused.
    port = freePort(); // nobody listens there
    ASSERT_TRUE(
        runMelodex(demo->microphoneFile(2),
                   std::string("key RETURN\nkey RETURN\n") + UNTIL_THE_ANSWER + "shot " + shot("error") + "\n"));
    EXPECT_TRUE(shows("error", IMG_ID_PROBLEM, 240 / 2 - IMG_ID_PROBLEM_WIDTH / 2, 320 / 2 - IMG_ID_PROBLEM_HEIGHT / 2))
        << "the error screen\n"
        << log();
}

TEST_F(IdentificationTest, AStalledServiceCanBeLeftWithEscape)
{
    // A listener that takes connections and never answers.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which lets the system choose a free one.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections up to the backlog without any accept, so Melodex connects,
    // sends its request and then waits for an answer that does not come.
    ASSERT_EQ(listen(listener, 8), 0);
    // Only after bind can the chosen port be read back; it comes in network byte order, hence
    // ntohs below.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);

    // The menu is shot before the pass begins, to compare with the screen after Escape. By the
    // time of that key the recording is over and the program is waiting for the service.
    ASSERT_TRUE(runMelodex(demo->microphoneFile(3),
                           "key RETURN\nshot " + shot("menu") + "\nkey RETURN\n" + UNTIL_THE_ANSWER
                               + "key ESCAPE\nshot " + shot("left") + "\n"));
    // The listener must stay open for the whole run, or the program would see a broken connection
    // instead of a silent one.
    close(listener);
    auto menu = platform::readPng(shot("menu")), left = platform::readPng(shot("left"));
    ASSERT_TRUE(menu && left);
    EXPECT_FALSE(findDifference(*left, *menu, 0, 0)) << "Escape while analyzing returns to the main menu\n" << log();
    EXPECT_TRUE(tagFiles().empty());
}

// The real microphone path: a demo song played into a private sound server's
// null sink is heard through the default microphone (the sink's monitor is
// the server's default source) and identified.
TEST_F(IdentificationTest, ADemoSongPlayedToTheSoundServerIsIdentifiedThroughTheDefaultMicrophone)
{
    PulseServer sound(folder.path() / "pulse");
    std::string player = findProgram("paplay");
    if (!sound.available() || player.empty())
        GTEST_SKIP() << "pulseaudio and paplay are not installed (tools/packages/client.txt)";
    ASSERT_TRUE(sound.running()) << readFile(folder.path() / "pulse" / "pulse.log");
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    startService();
    // The song lasts 30 s: it covers the 3 s prompt and the 11 s recording.
    ChildProcess playing({ player, demo->microphoneFile(4).string() }, {}, folder.path() / "paplay.out");
    ASSERT_TRUE(runMelodex(
        {}, std::string("key RETURN\nkey RETURN\n") + UNTIL_THE_ANSWER + "shot " + shot("results") + "\n", "system"));
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_TRUE(shows("results", IMG_SUCCESS_BANNER, BANNER_X, 0)) << "a match through the microphone\n" << log();
    auto tags = tagFiles();
    ASSERT_EQ(tags.size(), 1u) << log();
    TagRecord record;
    std::string bytes = readFile(tags[0]);
    ASSERT_TRUE(TagFile::decode({ reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() }, record));
    EXPECT_EQ(platform::utf16ToUtf8(record.trackTitle), demo->songs[4].title);
}

} // namespace
