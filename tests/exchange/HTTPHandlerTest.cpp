// The transport against a real HTTP server on 127.0.0.1: what goes out, which
// replies count, how much is read, and a request closed from another thread.
#include "exchange/HTTPHandler.h"
#include "LocalHttpServer.h"
#include "resources/Programs.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

#include <atomic>
#include <thread>

using namespace platform;
using testing_support::AppFixture;
using testing_support::LocalHttpServer;
using testing_support::ReceivedRequest;
using testing_support::Reply;

namespace {

// Counts the replies a post reports to the window.
class CountingScreen : public MelodexScreen {
public:
    using MelodexScreen::MelodexScreen;
    void onUserMessage() override { ++userMessages; }
    int userMessages = 0;
};

// 180096 bytes, laid out as the recorder's image: a 4096-byte header and a
// sample area whose every byte tells its place, zero bytes included.
std::vector<uint8_t> recordingImage()
{
    // The bytes from 16 up to 4095 stay zero, and the pattern starts at 4096.
    std::vector<uint8_t> image(180096);
    // The text has a zero byte right after RIFF, so its sixteen bytes are copied by count;
    // anything that stops at a zero would take only four.
    const char riff[] = "RIFF\x00\x02\xBF\x78WAVEfmt ";
    std::copy(riff, riff + 16, image.begin());
    // The shifted index changes the pattern from one 256-byte block to the next, so a swapped or
    // repeated block shows: byte 4096 is 16 and byte 4352 is 17, though i * 7 ends in the same
    // byte for both. Byte 4240 comes out as zero.
    for (size_t i = 4096; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + (i >> 8));
    return image;
}

// Takes the length from the handler instead of looking for a terminator, so a binary body is
// compared whole.
std::string bodyOf(const HTTPHandler& handler)
{
    return std::string(reinterpret_cast<const char*>(handler.responseBuffer()), handler.responseLength());
}

class HTTPHandlerTest : public AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
        // userMessages() casts whatever sits in this slot to CountingScreen without a check, so a
        // test must not put another kind of screen there.
        appState.screens[SCREEN_RESULTS] = std::make_unique<CountingScreen>(melodexModule(), *appState.mainWindow);
        switchScreen(SCREEN_RESULTS);
    }
    // Pumps first, so that a message still waiting in the queue is counted. The count runs over
    // the whole test and is not reset by reading it.
    int userMessages()
    {
        pump();
        return static_cast<CountingScreen&>(*appState.screens[SCREEN_RESULTS]).userMessages;
    }
    // Replaces the handler of the previous call, so a reference returned earlier dangles and an
    // earlier reply must be checked before the next call. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    HTTPHandler& opened()
    {
        handler = std::make_unique<HTTPHandler>(appState.mainWindow);
        EXPECT_EQ(handler->open(), HTTP_OK);
        return *handler;
    }

    std::unique_ptr<HTTPHandler> handler;
};

TEST_F(HTTPHandlerTest, PostSendsTheImageAsItLiesWithNoHeaderOfOurOwn)
{
    LocalHttpServer server([](const ReceivedRequest&) { return Reply { 200, "MELODEX-ID\0001.0<ARTIST>x</ARTIST>" }; });
    std::vector<uint8_t> image = recordingImage();
    ASSERT_EQ(opened().post(server.url("/servlet/QuarnelId?id=1003&ownerIdentifier=2374"), image), HTTP_OK);

    ASSERT_EQ(server.requests().size(), 1u);
    ReceivedRequest request = server.requests()[0];
    EXPECT_EQ(request.requestLine, "POST /servlet/QuarnelId?id=1003&ownerIdentifier=2374 HTTP/1.1");
    // The list is exact: a content-type or any other header added by the transport fails here.
    EXPECT_EQ(request.headerNames(), (std::vector<std::string> { "accept", "content-length", "host", "user-agent" }));
    EXPECT_EQ(request.header("User-Agent"), "WindowsMobile-Melodex-0.9");
    EXPECT_EQ(request.header("Accept"), "application/octet-stream, text/plain, text/html");
    EXPECT_EQ(request.header("Content-Length"), "180096");
    EXPECT_EQ(request.body, std::string(image.begin(), image.end()));

    EXPECT_EQ(bodyOf(*handler), std::string("MELODEX-ID\0001.0<ARTIST>x</ARTIST>"));
    EXPECT_EQ(handler->responseBuffer()[handler->responseLength()], 0) << "a zero byte follows the body";
    EXPECT_TRUE(handler->hasReply());
    EXPECT_EQ(userMessages(), 1) << "the window hears of the reply";
}

TEST_F(HTTPHandlerTest, GetAsksForPicturesTooOnTheUrlsOwnPort)
{
    LocalHttpServer server([](const ReceivedRequest&) { return Reply { 200, "\xFF\xD8picture\xFF\xD9" }; });
    ASSERT_EQ(opened().get(server.url("/art/7.jpg?size=large")), HTTP_OK);
    ASSERT_EQ(server.requests().size(), 1u);
    ReceivedRequest request = server.requests()[0];
    EXPECT_EQ(request.requestLine, "GET /art/7.jpg?size=large HTTP/1.1");
    // The port belongs in Host because it is not the default one for http.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.headerNames(), (std::vector<std::string> { "accept", "host", "user-agent" }));
    EXPECT_EQ(request.header("Accept"), "application/octet-stream, text/plain, text/html, image/jpeg");
    EXPECT_EQ(bodyOf(*handler), "\xFF\xD8picture\xFF\xD9");
    EXPECT_EQ(userMessages(), 0) << "only a post reports to the window";
}

// Also on a machine behind a proxy: the hosts of the list are reached
// directly, never through the proxy (which answers "wrong" here).
TEST_F(HTTPHandlerTest, TheConnectToListRoutesTheCheckAndEveryRequest)
{
    LocalHttpServer proxy([](const ReceivedRequest&) { return Reply { 200, "wrong" }; });
    for (bool behindProxy : { false, true }) {
        if (behindProxy)
            setenv("http_proxy", proxy.url("").c_str(), 1);
        LocalHttpServer server([](const ReceivedRequest&) { return Reply { 200, "here" }; });
        std::string port = std::to_string(server.port());
        device.http->connectTo = "localhost:80:127.0.0.1:" + port + ",art.melodex.test:8080:127.0.0.1:" + port;
        EXPECT_EQ(opened().post("http://localhost/servlet/QuarnelId?id=1003", {}), HTTP_OK);
        EXPECT_EQ(opened().get("http://art.melodex.test:8080/art/1.jpg"), HTTP_OK);
        // Cleared before the checks, since a failing ASSERT leaves the test at once and would pass
        // the proxy setting on to later tests.
        unsetenv("http_proxy");
        EXPECT_EQ(bodyOf(*handler), "here") << "behind a proxy: " << behindProxy;
        // Two requests for one post and one get: the check of the connection adds none of its own.
        // The requests are indexed below, hence ASSERT.
        ASSERT_EQ(server.requests().size(), 2u) << "behind a proxy: " << behindProxy;
        // Routing changes only where the connection goes; Host still names the host of the URL.
        // Port 80 is the default and is left out, while 8080 is kept below.
        EXPECT_EQ(server.requests()[0].header("Host"), "localhost");
        EXPECT_EQ(server.requests()[0].requestLine, "POST /servlet/QuarnelId?id=1003 HTTP/1.1");
        EXPECT_EQ(server.requests()[1].header("Host"), "art.melodex.test:8080");
    }
    EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST_F(HTTPHandlerTest, OnlyAFinalStatus200CountsAndOtherBodiesAreNotRead)
{
    LocalHttpServer server([](const ReceivedRequest& request) {
        // Cuts the path out of the request line: "GET /moved HTTP/1.1" becomes "/moved HTTP/1.1"
        // and then "/moved".
        std::string path = request.requestLine.substr(request.requestLine.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        if (path == "/missing")
            return Reply { 404, "not here" };
        if (path == "/broken")
            return Reply { 500, "went wrong" };
        if (path == "/moved")
            return Reply { 302, "", { "Location: /target" } };
        // Points back to itself, so following it never reaches a 200 and the request has to give
        // up.
        if (path == "/loop")
            return Reply { 301, "", { "Location: /loop" } };
        // Other successes are not the answer the program waits for.
        if (path == "/created")
            return Reply { 201, "made" };
        if (path == "/empty")
            return Reply { 204, "" };
        // Also answers /target, which is how /moved ends in a 200 with the body "arrived".
        return Reply { 200, "arrived" };
    });
    struct Case {
        const char* path;
        int32_t result;
        const char* body;
    } cases[] = {
        { "/missing", HTTP_ERR_STATUS, "" }, { "/broken", HTTP_ERR_STATUS, "" },  { "/moved", HTTP_OK, "arrived" },
        { "/loop", HTTP_ERR_STATUS, "" },    { "/created", HTTP_ERR_STATUS, "" }, { "/empty", HTTP_ERR_STATUS, "" },
    };
    for (const Case& c : cases) {
        for (bool post : { false, true }) {
            HTTPHandler& h = opened();
            std::vector<uint8_t> body(10, 'b');
            int32_t result = post ? h.post(server.url(c.path), body) : h.get(server.url(c.path));
            EXPECT_EQ(result, c.result) << c.path << (post ? " post" : " get");
            EXPECT_EQ(bodyOf(h), c.body) << c.path;
            EXPECT_EQ(h.hasReply(), c.result == HTTP_OK) << c.path;
        }
    }
    // Six paths by two methods make twelve requests; /moved alone succeeds, and its get does not
    // report.
    EXPECT_EQ(userMessages(), 1) << "only the successful post reports";
}

TEST_F(HTTPHandlerTest, TheBufferHoldsAHundredThousandBytesAndALongerBodyIsCut)
{
    std::string body(150000, 0);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    // The sizes sit on both sides of the limit. An empty body with status 200 is still a success,
    // unlike the 204 above.
    for (size_t size : { size_t(0), size_t(99999), size_t(100000), size_t(100001), body.size() }) {
        LocalHttpServer server([&](const ReceivedRequest&) { return Reply { 200, body.substr(0, size) }; });
        ASSERT_EQ(opened().get(server.url("/")), HTTP_OK) << size;
        // For 100001 bytes, 100000 are kept and the call still returns HTTP_OK. The zero byte is
        // then read at index 100000, so the buffer needs one byte beyond RESPONSE_BUFFER_SIZE.
        size_t kept = std::min(size, HTTPHandler::RESPONSE_BUFFER_SIZE);
        EXPECT_EQ(bodyOf(*handler), body.substr(0, kept)) << size;
        EXPECT_EQ(handler->responseBuffer()[kept], 0) << size;
    }
}

TEST_F(HTTPHandlerTest, NoRequestGoesOutWithoutAReachableHost)
{
    LocalHttpServer server([](const ReceivedRequest&) { return Reply {}; });
    int closedPort;
    {
        // The server lives only in this block; once it is gone, its port number is one where
        // nobody listens.
        LocalHttpServer gone([](const ReceivedRequest&) { return Reply {}; });
        closedPort = gone.port();
    }
    HTTPHandler unopened(nullptr);
    EXPECT_EQ(unopened.get(server.url("/")), HTTP_ERR_NO_CONNECTION);

    EXPECT_EQ(opened().get(""), HTTP_ERR_NO_CONNECTION);
    EXPECT_EQ(handler->responseLength(), 0u);
    // Must come before the post to the closed port, which writes this very message to the log.
    EXPECT_EQ(log().find("Couldn't establish"), std::string::npos) << "an empty address maps to no network";

    EXPECT_EQ(opened().post("http://127.0.0.1:" + std::to_string(closedPort) + "/", {}), HTTP_ERR_NO_CONNECTION);
    EXPECT_NE(log().find("HTTPHandler::setupConnection: Couldn't establish the connection!"), std::string::npos);

    // Only web addresses: a reply's address must not read the device's files.
    EXPECT_NE(opened().get("file:///etc/passwd"), HTTP_OK);
    EXPECT_EQ(handler->responseLength(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// The album art is fetched on the main thread: a picture server that takes
// the request and never answers must not hold the program for ever.
TEST_F(HTTPHandlerTest, AGetThatGetsNoAnswerEndsAtItsTimeLimit)
{
    LocalHttpServer silent([](const ReceivedRequest&) { return Reply { 200, "", {}, false }; });
    // The server accepted the connection and took the request, so the failure is HTTP_ERR_SEND and
    // not HTTP_ERR_NO_CONNECTION.
    EXPECT_EQ(opened().get(silent.url("/art/7.jpg"), 300), HTTP_ERR_SEND);
    EXPECT_EQ(handler->responseLength(), 0u);
    EXPECT_EQ(silent.requests().size(), 1u);
    EXPECT_FALSE(handler->hasReply());
}

TEST_F(HTTPHandlerTest, ClosingFromAnotherThreadEndsABlockedPost)
{
    LocalHttpServer silent([](const ReceivedRequest&) { return Reply { 200, "", {}, false }; });
    auto shared = std::make_shared<HTTPHandler>(appState.mainWindow);
    ASSERT_EQ(shared->open(), HTTP_OK);
    std::vector<uint8_t> image = recordingImage();
    std::atomic<int32_t> result { -1 };
    // The worker holds its own share of the handler but only references to image and result, so it
    // must be joined before those go out of scope. The URL is built on this thread, before the
    // worker starts.
    std::thread worker(
        [shared, &image, &result, url = silent.url("/servlet/QuarnelId")] { result = shared->post(url, image); });
    // Without this wait, close() could come before the post had begun, and the test would not show
    // that a blocked one is ended.
    ASSERT_TRUE(silent.waitForRequests(1)) << "the request is out and waits for an answer";
    shared->close();
    shared.reset(); // the worker's copy keeps it alive until it is done
    worker.join();
    EXPECT_EQ(result, HTTP_ERR_SEND);
    EXPECT_EQ(userMessages(), 0);

    // Closed before it was opened: nothing goes out.
    HTTPHandler early(appState.mainWindow);
    // Closing is final for a handler: a later open() fails, and a post after that finds no
    // connection.
    early.close();
    EXPECT_EQ(early.open(), HTTP_ERR_OPEN);
    EXPECT_EQ(early.post(silent.url("/"), image), HTTP_ERR_NO_CONNECTION);
    // The one request is the worker's from above.
    EXPECT_EQ(silent.requests().size(), 1u);
}

} // namespace
