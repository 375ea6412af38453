// The analyzing screen through whole passes: the recording goes to a server on
// 127.0.0.1 (the service's address routed there, as MELODEX_CONNECT_TO does),
// the reply becomes a saved tag and reaches the results screen, and every way
// out (failure, time-out, cancel) ends where the user expects.
#include "exchange/AnalyzingScreen.h"
#include "LocalHttpServer.h"
#include "audio/AudioRecorder.h"
#include "history/TagRecord.h"
#include "info/ErrorScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"
#include "support/FileSizeLimit.h"

#include <cstring>
#include <functional>

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;
using testing_support::LocalHttpServer;
using testing_support::readFile;
using testing_support::ReceivedRequest;
using testing_support::Reply;

namespace {

const std::string PICTURE("\xFF\xD8\xFF\xE0 a small picture \0 with a zero byte \xFF\xD9", 40);

std::string reply(const std::string& elements)
{
    return std::string("MELODEX-ID\0"
                       "1.0",
                       14)
        + elements;
}

std::string pathOf(const ReceivedRequest& request)
{
    std::string line = request.requestLine;
    size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// Stands in for the results screen: keeps what it is handed, and whether the
// tag's files were on disk at that moment.
class ResultsStandIn : public MelodexScreen {
public:
    using MelodexScreen::MelodexScreen;
    void setRecord(std::shared_ptr<TagRecord> r) override
    {
        ++handOvers;
        record = std::move(r);
        message.reset();
        filesAtHandOver.clear();
        std::error_code noFolder; // some tests take the folder away
        for (std::filesystem::directory_iterator it(folder, noFolder), end; it != end; it.increment(noFolder))
            filesAtHandOver.push_back(it->path().filename().string());
        std::sort(filesAtHandOver.begin(), filesAtHandOver.end());
    }
    void setMessage(std::u16string_view text) override { message = std::u16string(text); }
    std::filesystem::path folder;
    std::shared_ptr<TagRecord> record;
    std::optional<std::u16string> message; // what the user is told beside the record
    std::vector<std::string> filesAtHandOver;
    int handOvers = 0;
};

class AnalyzingScreenTest : public AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
        ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
        auto results = std::make_unique<ResultsStandIn>(melodexModule(), *appState.mainWindow);
        results->folder = dataFolder();
        appState.screens[SCREEN_RESULTS] = std::move(results);
        // A recording of a pattern, so that the body shows where each byte came from.
        std::vector<int16_t> samples(88000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i * 2654435761u >> 16);
        device.capture->setSamples(samples);
        appState.recorder = std::make_shared<AudioRecorder>(*appState.mainWindow);
        appState.recorder->allowStart();
        ASSERT_EQ(appState.recorder->recordAudio(), RECORD_OK);
        advance(11000 + HeadlessCapture::TICK_MS);
        ASSERT_EQ(appState.recorder->state(), RECORDING_IDLE);
        std::span<const uint8_t> recorded = appState.recorder->image();
        image.assign(recorded.begin(), recorded.end());
        ASSERT_EQ(image.size(), 180096u);
        ASSERT_EQ(std::memcmp(image.data() + 4096, samples.data(), 176000), 0);
    }
    // The service, and the pictures it names, on a server of the test's own.
    void serve(LocalHttpServer::Handler handler)
    {
        server = std::make_unique<LocalHttpServer>(std::move(handler));
        // An album-art address "null" that were fetched would reach the server
        // too: the transport takes a bare word for a host name on port 80.
        std::string port = std::to_string(server->port());
        device.http->connectTo = "localhost:80:127.0.0.1:" + port + ",null:80:127.0.0.1:" + port;
    }
    // The listening screen hands over to the analyzing screen with the main
    // menu on the stack.
    void analyze()
    {
        pushScreen(SCREEN_MAIN_MENU);
        switchScreen(SCREEN_ANALYZING);
        ASSERT_EQ(screen(), SCREEN_ANALYZING);
    }
    // Waits for the worker's news and handles it.
    void awaitWorker() { ASSERT_TRUE(device.waitForPosted(std::chrono::seconds(10))); }
    // Waits for the pass's workers, the upload's and then the album art's,
    // until the pass has left the analyzing screen.
    void awaitPass()
    {
        for (int worker = 0; worker < 2 && screen() == SCREEN_ANALYZING; ++worker)
            awaitWorker();
    }
    ResultsStandIn& results() { return static_cast<ResultsStandIn&>(*appState.screens[SCREEN_RESULTS]); }
    AnalyzingScreen& analyzing() { return static_cast<AnalyzingScreen&>(*appState.screens[SCREEN_ANALYZING]); }
    std::optional<std::u16string> errorMessage()
    {
        return static_cast<ErrorScreen&>(*appState.screens[SCREEN_ERROR]).message();
    }
    std::vector<std::string> dataFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
            if (entry.path().filename() != "log.txt")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<uint8_t> image;
    std::unique_ptr<LocalHttpServer> server;
};

TEST_F(AnalyzingScreenTest, AnIdentifiedSongIsSavedWithItsPictureAndHandedToTheResults)
{
    serve([](const ReceivedRequest& request) {
        if (pathOf(request) == "/art/3.jpg")
            return Reply { 200, PICTURE };
        return Reply { 200,
                       reply("<TRACK_TITLE>Hollow Echoes</TRACK_TITLE><ARTIST>Iris Quill</ARTIST><ALBUM>Glass "
                             "Rooms</ALBUM><ALBUM_ART>http://localhost/art/3.jpg</ALBUM_ART><RINGER>null</"
                             "RINGER><FULL_SONG>http://buy.example/3</FULL_SONG><WALLPAPER>null</"
                             "WALLPAPER><RECOMMEND>null</RECOMMEND><SMS_MESSAGE>I just identified it</"
                             "SMS_MESSAGE>") };
    });
    uint64_t entered = device.clock().nowMs();
    analyze();
    ASSERT_FALSE(device.sound->played().empty());
    EXPECT_EQ(device.sound->played().back().soundId, SND_ANALYZING);
    EXPECT_EQ(device.sound->played().back().atMs, entered) << "the sound plays on entry";
    awaitPass();

    ASSERT_EQ(screen(), SCREEN_RESULTS);
    ASSERT_EQ(results().handOvers, 1);
    ASSERT_TRUE(results().record);
    const TagRecord& record = *results().record;
    EXPECT_EQ(record.tagNumber, 0);
    EXPECT_EQ(record.trackTitle, u"Hollow Echoes");
    EXPECT_EQ(record.artist, u"Iris Quill");
    EXPECT_EQ(record.album, u"Glass Rooms");
    EXPECT_EQ(record.fullSong, "http://buy.example/3");
    EXPECT_EQ(record.smsMessage, "I just identified it");
    EXPECT_EQ(record.ringer, "null");
    EXPECT_NE(log().find("**** GOT FULLSONG *********\r\n"), std::string::npos);

    // Saved before the results screen had the record.
    std::vector<std::string> saved { "0.dat", "0.jpg", "log.txt", "nexttag.num" };
    EXPECT_EQ(results().filesAtHandOver, saved);
    EXPECT_EQ(readFile(dataFolder() / "0.jpg"), PICTURE);
    EXPECT_EQ(readFile(dataFolder() / "nexttag.num"), std::string("\1\0\0\0", 4));

    std::vector<ReceivedRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine, "POST /servlet/QuarnelId?id=1003&ownerIdentifier=2374 HTTP/1.1");
    EXPECT_EQ(requests[0].header("Host"), "localhost");
    EXPECT_EQ(requests[0].body, std::string(image.begin(), image.end())) << "the recorder's image as it lies";
    EXPECT_EQ(requests[1].requestLine, "GET /art/3.jpg HTTP/1.1");
}

TEST_F(AnalyzingScreenTest, ThePictureIsFetchedOnlyWhenNamedAndSavedOnlyWhenItArrived)
{
    struct Case {
        const char* what;
        std::string albumArtElement;
        size_t requests;
        bool picture;
    } cases[] = {
        { "a picture that arrives", "<ALBUM_ART>http://localhost/art/1.jpg</ALBUM_ART>", 2, true },
        { "\"null\": nothing is fetched", "<ALBUM_ART>null</ALBUM_ART>", 1, false },
        { "no address: the fetch fails at once", "", 1, false },
        { "a picture that is not there", "<ALBUM_ART>http://localhost/art/404.jpg</ALBUM_ART>", 2, false },
    };
    int32_t tag = 0;
    for (const Case& c : cases) {
        serve([&c](const ReceivedRequest& request) {
            if (pathOf(request) == "/art/1.jpg")
                return Reply { 200, PICTURE };
            if (pathOf(request) == "/art/404.jpg")
                return Reply { 404, "no such picture" };
            return Reply { 200, reply("<ARTIST>a</ARTIST>" + c.albumArtElement) };
        });
        analyze();
        awaitPass();
        ASSERT_EQ(screen(), SCREEN_RESULTS) << c.what;
        EXPECT_EQ(server->requests().size(), c.requests) << c.what;
        std::string number = std::to_string(tag++);
        EXPECT_TRUE(std::filesystem::exists(dataFolder() / (number + ".dat"))) << c.what;
        EXPECT_EQ(std::filesystem::exists(dataFolder() / (number + ".jpg")), c.picture) << c.what;
        if (c.picture) {
            EXPECT_EQ(readFile(dataFolder() / (number + ".jpg")), PICTURE) << c.what;
        }
        switchScreen(SCREEN_MAIN_MENU);
    }
}

// The picture is fetched by a worker, so a picture server that takes the
// request and never answers holds nothing up: the strip moves, Back works, and
// after a few seconds the song is shown with the default picture.
TEST_F(AnalyzingScreenTest, APictureServerThatNeverAnswersHoldsNothingUp)
{
    static_assert(AnalyzingScreen::ALBUM_ART_TIME_LIMIT_MS <= 10000, "a few seconds at most");
    serve([](const ReceivedRequest& request) {
        if (pathOf(request) == "/art/slow.jpg")
            return Reply { 200, "", {}, false };
        return Reply { 200, reply("<ARTIST>Iris Quill</ARTIST><ALBUM_ART>http://localhost/art/slow.jpg</ALBUM_ART>") };
    });
    for (uint32_t leaveWith : { 0u, uint32_t(VK_ESCAPE) }) {
        analyze();
        awaitWorker(); // the reply: the picture is asked for
        ASSERT_TRUE(server->waitForRequests(2 * (leaveWith ? 2 : 1)));
        int32_t offset = analyzing().stripOffset();
        advance(AnalyzingScreen::ANIMATE_MS);
        EXPECT_EQ(analyzing().stripOffset(), offset + AnalyzingScreen::STRIP_STEP) << "the animation runs";
        press(VK_RETURN);
        EXPECT_EQ(screen(), SCREEN_ANALYZING) << "other keys still do nothing";
        if (leaveWith) {
            press(leaveWith);
            EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
            advance(AnalyzingScreen::ALBUM_ART_TIME_LIMIT_MS);
            EXPECT_EQ(screen(), SCREEN_MAIN_MENU) << "the left pass shows nothing more";
            EXPECT_EQ(results().handOvers, 1);
            // The song was identified: it stays in the history, without a picture.
            EXPECT_EQ(dataFiles(), (std::vector<std::string> { "0.dat", "1.dat", "nexttag.num" }));
        } else {
            advance(AnalyzingScreen::ALBUM_ART_TIME_LIMIT_MS - AnalyzingScreen::ANIMATE_MS - 1);
            EXPECT_EQ(screen(), SCREEN_ANALYZING);
            advance(1);
            ASSERT_EQ(screen(), SCREEN_RESULTS);
            ASSERT_TRUE(results().record);
            EXPECT_EQ(results().record->artist, u"Iris Quill");
            EXPECT_EQ(results().message, std::nullopt) << "the song is kept, with the default picture";
            EXPECT_EQ(dataFiles(), (std::vector<std::string> { "0.dat", "nexttag.num" }));
            EXPECT_NE(log().find("AnalyzingScreen::onTimer: the album art did not arrive in time\r\n"),
                      std::string::npos);
            switchScreen(SCREEN_MAIN_MENU);
        }
    }
}

// The song was identified even when the history cannot take it: the results
// show it, and say that it was not kept and why.
TEST_F(AnalyzingScreenTest, ASongThatCannotBeKeptIsShownAndTheUserIsToldWhy)
{
    serve([](const ReceivedRequest&) {
        return Reply {
            200, reply("<ARTIST>Iris Quill</ARTIST><TRACK_TITLE>Hollow</TRACK_TITLE><ALBUM_ART>null</ALBUM_ART>")
        };
    });
    std::filesystem::path folder = dataFolder(), keptAside = folder.string() + ".aside";
    struct Case {
        const char* what;
        std::function<void()> spoil; // makes the history unwritable
        std::u16string message;
    } cases[] = {
        { "a full disk", [] {}, u"Not saved in your history: the disk is full." },
        { "a folder no one may write in (the kernel's, refused even to root)",
          [&] { std::filesystem::create_directory_symlink("/sys/kernel", folder); },
          u"Not saved in your history: no permission to write its folder." },
        { "a file where the folder should be", [&] { testing_support::writeFile(folder, "not a folder"); },
          u"Not saved in your history: its folder cannot be made." },
    };
    int handOvers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        analyze();
        std::filesystem::rename(folder, keptAside);
        c.spoil();
        if (!std::filesystem::exists(folder))
            std::filesystem::create_directories(folder);
        {
            std::optional<testing_support::FileSizeLimit> full;
            if (c.message.ends_with(u"full."))
                full.emplace(8); // room for the counter, not for the tag
            awaitPass();
        }
        ASSERT_EQ(screen(), SCREEN_RESULTS);
        EXPECT_EQ(results().handOvers, ++handOvers);
        ASSERT_TRUE(results().record);
        EXPECT_EQ(results().record->artist, u"Iris Quill");
        EXPECT_EQ(results().message, c.message);
        EXPECT_FALSE(std::filesystem::exists(folder / "0.dat"));
        std::filesystem::remove_all(folder);
        std::filesystem::rename(keptAside, folder);
        switchScreen(SCREEN_MAIN_MENU);
    }
}

TEST_F(AnalyzingScreenTest, AReplyWithoutACompleteElementSavesNothingButUsesItsNumber)
{
    serve([](const ReceivedRequest&) { return Reply { 200, reply("<ALBUM>no end") }; });
    analyze();
    awaitWorker();
    ASSERT_EQ(screen(), SCREEN_RESULTS);
    EXPECT_EQ(results().handOvers, 1);
    EXPECT_EQ(results().record, nullptr) << "the results screen shows no match";
    EXPECT_EQ(dataFiles(), std::vector<std::string> { "nexttag.num" });
    EXPECT_EQ(readFile(dataFolder() / "nexttag.num"), std::string("\1\0\0\0", 4));
}

TEST_F(AnalyzingScreenTest, AFailedUploadShowsTheErrorScreen)
{
    for (int status : { 404, 500 }) {
        serve([status](const ReceivedRequest&) { return Reply { status, reply("<ARTIST>a</ARTIST>") }; });
        analyze();
        awaitWorker();
        EXPECT_EQ(screen(), SCREEN_ERROR) << status;
        EXPECT_EQ(errorMessage(), u"Error sending recording to the server!") << status;
        EXPECT_EQ(results().handOvers, 0) << status;
        switchScreen(SCREEN_MAIN_MENU);
    }
    EXPECT_EQ(dataFiles(), std::vector<std::string> {}) << "no reply was read, so no number was taken";
}

TEST_F(AnalyzingScreenTest, AServiceThatNeverAnswersIsCutAfterThreeMinutes)
{
    serve([](const ReceivedRequest&) { return Reply { 200, "", {}, false }; });
    analyze();
    ASSERT_TRUE(server->waitForRequests(1));
    advance(180000 - 1);
    EXPECT_EQ(screen(), SCREEN_ANALYZING);
    advance(1);
    EXPECT_EQ(screen(), SCREEN_ERROR);
    EXPECT_EQ(errorMessage(), u"Error sending recording to the server!");
    // The worker, released by the closed handler, must not report again; the
    // device joins it when the test ends.
    EXPECT_FALSE(appState.mainWindow->hasTimer(AnalyzingScreen::TIMER_ANALYZE_TIMEOUT));
    EXPECT_FALSE(appState.mainWindow->hasTimer(AnalyzingScreen::TIMER_ANALYZE_ANIMATE));
}

TEST_F(AnalyzingScreenTest, CancellingReturnsToTheStackAndHearsNothingMoreOfThePass)
{
    serve([](const ReceivedRequest&) { return Reply { 200, "", {}, false }; });
    for (uint32_t key : { VK_ESCAPE, VK_F1 }) {
        pushScreen(SCREEN_RESULTS); // a pass started from the results screen
        switchScreen(SCREEN_ANALYZING);
        uint64_t cancelledPass = analyzing().passNumber();
        for (uint32_t other : { VK_RETURN, VK_BACK, VK_UP, VK_DOWN, VK_F2 }) {
            press(other);
            EXPECT_EQ(screen(), SCREEN_ANALYZING) << other;
        }
        press(key);
        EXPECT_EQ(screen(), SCREEN_RESULTS) << key;
        // What the cancelled pass's worker may still say changes nothing.
        appState.mainWindow->postMessage(WM_UPLOAD_FAILED, uintptr_t(cancelledPass), 0);
        pump();
        advance(AnalyzingScreen::TIMEOUT_MS);
        EXPECT_EQ(screen(), SCREEN_RESULTS) << key;

        // Nor does it speak for the next pass: neither its failure nor its reply.
        analyze();
        appState.mainWindow->postMessage(WM_UPLOAD_FAILED, uintptr_t(cancelledPass), 0);
        appState.mainWindow->postMessage(WM_USER, 0, 0);
        pump();
        EXPECT_EQ(screen(), SCREEN_ANALYZING) << key;
        EXPECT_EQ(results().handOvers, 0) << key;
        press(key);
        EXPECT_EQ(screen(), SCREEN_MAIN_MENU) << key;
    }
    EXPECT_EQ(dataFiles(), std::vector<std::string> {});
}

TEST_F(AnalyzingScreenTest, AnOwnerIdentifierTooLongForTheAddressSendsNothing)
{
    serve([](const ReceivedRequest&) { return Reply { 200, reply("<ARTIST>a</ARTIST>") }; });
    appState.ownerId = std::u16string(600, u'7');
    analyze();
    awaitWorker();
    EXPECT_EQ(screen(), SCREEN_ERROR);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AnalyzingScreenTest, TheStripScrollsAndTheScreenIsComposedAsDrawn)
{
    serve([](const ReceivedRequest&) { return Reply { 200, "", {}, false }; });
    analyze();
    std::vector<int32_t> offsets;
    for (int i = 0; i < 24; ++i) {
        offsets.push_back(analyzing().stripOffset());
        advance(AnalyzingScreen::ANIMATE_MS);
    }
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(offsets[size_t(i)], (i % 22) * 15) << i;

    int32_t w = frame().width(), h = frame().height();
    auto banner = loadImageResource(melodexModule(), IMG_PRODUCT_BANNER);
    auto caption = loadImageResource(melodexModule(), IMG_CAPTION_ANALYZING);
    auto badge = loadImageResource(melodexModule(), IMG_LOGO_BADGE);
    auto cancel = loadImageResource(melodexModule(), IMG_CANCEL_LABEL);
    auto strip = loadImageResource(melodexModule(), IMG_EQUALISER_STRIP);
    int32_t top = 46, third = (h - top) / 3;
    // The strip in the middle third, moved left by its offset (30 after 24 steps).
    ASSERT_EQ(analyzing().stripOffset(), 30);
    EXPECT_EQ(findDifference(frame(), *strip, -30, top + third + (third / 2 - 31)), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *banner, w / 2 - 160, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *caption, w / 2 - 101, top + (third / 2 - 20)), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *badge, w - 73, h - 51), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *cancel, 20, h - 23), std::nullopt);
}

} // namespace
