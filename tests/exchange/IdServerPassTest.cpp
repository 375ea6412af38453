// Identifications against the real service: melodex-idserver with a demo
// catalogue serves on a free port of 127.0.0.1, the microphone hears one of
// the demo's clips, and the program's address of the service is routed there
// as MELODEX_CONNECT_TO does.
#include "audio/AudioRecorder.h"
#include "exchange/AnalyzingScreen.h"
#include "history/TagRecord.h"
#include "history/TagStore.h"
#include "platform/headless/HeadlessCapture.h"
#include "resources/Programs.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/WaveFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

using namespace platform;
using testing_support::accepts;
using testing_support::AppFixture;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::freePort;
using testing_support::makeWave;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

constexpr size_t WAV_HEADER = 4096;
constexpr size_t SAMPLE_BYTES = 176000;

// The title of demo song `seed` as `list` prints it (id, length, title,
// artist, album, source "demo:<seed>", separated by tabs).
std::string demoTitle(const std::string& listing, int seed)
{
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        if (fields.size() >= 6 && fields.back() == "demo:" + std::to_string(seed))
            return fields[2];
    }
    return "";
}

// Stands in for the results screen and keeps the record it is handed.
class ResultsStandIn : public MelodexScreen {
public:
    using MelodexScreen::MelodexScreen;
    void setRecord(std::shared_ptr<TagRecord> r) override { record = std::move(r); }
    std::shared_ptr<TagRecord> record;
};

class IdServerPassTest : public AppFixture {
protected:
    void SetUp() override
    {
        catalogue = (service.path() / "catalogue").string();
        ASSERT_NE(runCommand({ IDSERVER_BINARY, "demo", "--catalogue", catalogue, "--songs", "3", "--seconds", "20",
                               "--clips", (service.path() / "clips").string() }),
                  "");
        listing = runCommand({ IDSERVER_BINARY, "list", "--catalogue", catalogue });
        port = freePort();
        server = std::make_unique<ChildProcess>(std::vector<std::string> { IDSERVER_BINARY, "serve", "--catalogue",
                                                                           catalogue, "--listen",
                                                                           "127.0.0.1:" + std::to_string(port) },
                                                std::map<std::string, std::string> {}, service.path() / "serve.txt");
        // The service loads its index first; it answers once it listens.
        ASSERT_TRUE(eventually([this] { return accepts(port); })) << readFile(service.path() / "serve.txt");
        ASSERT_TRUE(start());
        advance(3000);
    }
    void TearDown() override
    {
        if (server)
            server->signal(SIGTERM);
    }
    // The samples of demo clip `seed`, after the phone's 4096-byte header.
    std::vector<int16_t> clipSamples(int seed)
    {
        std::string clip = readFile(service.path() / "clips" / ("clip-0" + std::to_string(seed) + ".wav"));
        std::vector<int16_t> samples(SAMPLE_BYTES / 2);
        if (clip.size() == WAV_HEADER + SAMPLE_BYTES)
            std::memcpy(samples.data(), clip.data() + WAV_HEADER, SAMPLE_BYTES);
        return samples;
    }

    TemporaryFolder service;
    std::string catalogue;
    std::string listing;
    int port = 0;
    std::unique_ptr<ChildProcess> server;
};

TEST_F(IdServerPassTest, TheServiceNamesTheSongThatWasRecordedAndItsTagIsSaved)
{
    std::string title = demoTitle(listing, 2);
    ASSERT_FALSE(title.empty()) << listing;
    device.capture->setSamples(clipSamples(2));
    appState.screens[SCREEN_RESULTS] = std::make_unique<ResultsStandIn>(melodexModule(), *appState.mainWindow);
    device.http->connectTo = "localhost:80:127.0.0.1:" + std::to_string(port);

    // ID song!, the prompt, eleven seconds of recording, then the exchange.
    press(VK_RETURN);
    ASSERT_EQ(screen(), SCREEN_LISTENING);
    advance(3000);
    ASSERT_TRUE(device.capture->waitUntil([](const auto& c) { return c.starts == 1; }, std::chrono::seconds(10)));
    advance(11000 + HeadlessCapture::TICK_MS);
    ASSERT_EQ(screen(), SCREEN_ANALYZING);
    // The reply, then the cover, each from a worker of its own.
    for (int worker = 0; worker < 2 && screen() == SCREEN_ANALYZING; ++worker)
        ASSERT_TRUE(device.waitForPosted(std::chrono::seconds(20)));
    ASSERT_EQ(screen(), SCREEN_RESULTS);

    auto& results = static_cast<ResultsStandIn&>(*appState.screens[SCREEN_RESULTS]);
    ASSERT_TRUE(results.record);
    EXPECT_EQ(results.record->trackTitle, toWide(title.c_str()));
    TagRecord saved;
    ASSERT_TRUE(TagStore(dataFolder()).loadTag(saved, "0.dat"));
    EXPECT_EQ(saved.trackTitle, toWide(title.c_str()));
    EXPECT_EQ(readFile(dataFolder() / "0.jpg").substr(0, 2), "\xFF\xD8") << "the cover came from the service";
}

// The programs themselves: Melodex headless, its microphone playing the clip
// from a WAV file, its requests routed by MELODEX_CONNECT_TO, a script that
// chooses ID song! and moves the device's clock through the prompt and the
// recording (the upload and the picture still go over loopback for real).
TEST_F(IdServerPassTest, TheRealProgramTagsTheSongItHears)
{
    std::string title = demoTitle(listing, 3);
    ASSERT_FALSE(title.empty()) << listing;
    TemporaryFolder melodex;
    writeFile(melodex.path() / "clip.wav", makeWave(8000, 1, 16, clipSamples(3)));
    writeFile(melodex.path() / "script.txt", "wait 3500\nkey RETURN\nwait 16000\n");
    std::filesystem::path root = melodex.path() / "device";
    ChildProcess program({ MELODEX_BINARY },
                         { { "MELODEX_ROOT", root.string() },
                           { "MELODEX_DISPLAY", "headless" },
                           { "MELODEX_SCRIPT", (melodex.path() / "script.txt").string() },
                           { "MELODEX_CLOCK", "script" },
                           { "MELODEX_MIC", "file:" + (melodex.path() / "clip.wav").string() },
                           { "MELODEX_CONNECT_TO", "localhost:80:127.0.0.1:" + std::to_string(port) } },
                         melodex.path() / "output.txt");
    ASSERT_EQ(program.wait(std::chrono::seconds(45)), 0) << readFile(melodex.path() / "output.txt");

    std::filesystem::path folder = root / "Application Data" / "Melodex";
    TagRecord saved;
    ASSERT_TRUE(TagStore(folder).loadTag(saved, "0.dat")) << readFile(melodex.path() / "output.txt");
    EXPECT_EQ(saved.trackTitle, toWide(title.c_str()));
    EXPECT_EQ(readFile(folder / "0.jpg").substr(0, 2), "\xFF\xD8");
}

} // namespace
