// The HTTP service on 127.0.0.1: the phone's request, the album art,
// hostile requests, a slow client and parallel requests.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "base/Log.h"
#include "cover/CoverImage.h"
#include "demo/DemoSynthesiser.h"
#include "ingest/Indexer.h"
#include "server/IdServer.h"
#include "server/WavImageWriter.h"
#include "support/LoopbackHttp.h"

namespace idserver {
namespace {

using testing_support::connectFrom;
using testing_support::rawExchange;

// Runs the HTTP service on the loopback address and judges it by what comes back over the socket,
// by its log and by its counters. ServerTest indexes demo songs once for the suite, loads the
// identifier from them and starts one server for its tests to share; requests go through curl, or
// through rawExchange where the exact bytes matter. SlowClientTest lets each test start servers of
// its own on a ManualClock, so a deadline passes when the test advances the clock and not by
// waiting for it.
constexpr int SONGS = 8;
// Every excerpt has to end inside the song: the latest starts at 10 s and runs 11 s, to 21 s.
constexpr double SONG_SECONDS = 24;

using testing_support::HttpReply;

HttpReply request(const std::string& method, const std::string& url, const std::string& body = "")
{
    return testing_support::httpRequest(method, url, body);
}

std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> logLines;
std::mutex logMutex;
// Runs on whichever thread logs, hence the lock; the same lock guards the copy in loggedSoFar and
// the clearing in SetUp.
void captureLog(const std::string& line)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(line);
}

// The server's threads log while a test reads: it reads a copy.
std::vector<std::string> loggedSoFar()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

// The static members are built once per suite and shared by its tests, so no test may change the
// catalogue. The suite functions are inherited and run again for SlowClientTest, which uses the
// identifier, the catalogue and the config but sends its requests to another server.
class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Global set-up of libcurl is not thread-safe in every build, so it comes before the
        // server has threads and before the first request.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        folder = new std::string(testing_support::temporaryFolder("server"));
        Catalogue::open(*folder, false, catalogue);
        IndexReport report;
        Indexer(*catalogue, 4).indexDemo(SONGS, SONG_SECONDS, report);
        ASSERT_EQ(report.indexed, SONGS);
        Identifier::load(*catalogue, identifier);
        // Kept so that the hostile-request test can compare signatures afterwards.
        catalogue->list(songsBefore);
        ServerOptions options;
        options.idleSeconds = 1;
        options.threads = 4;
        ASSERT_EQ(IdServer::start(options, *identifier, *catalogue, config, server), RESULT_OK);
        // No port is set in the options, so the address can be put together only once the server
        // runs and can say which port it has.
        base = new std::string("http://127.0.0.1:" + std::to_string(server->port()));
    }
    static void TearDownTestSuite()
    {
        // The server works on the identifier and the catalogue, so it goes first; the folder is
        // removed after the catalogue has been let go.
        server.reset();
        identifier.reset();
        catalogue.reset();
        std::filesystem::remove_all(*folder);
        delete folder;
        delete base;
        curl_global_cleanup();
    }
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(logMutex);
            // Emptied before the sink is set, so a test sees only what was logged since its own
            // start.
            logLines.clear();
        }
        setLogSink(captureLog);
    }
    void TearDown() override { setLogSink(nullptr); }

    // The phone's request for 11 s of demo song `seed` from `start` seconds.
    static HttpReply identifySong(uint32_t seed, double start)
    {
        // The synthesiser gives the same song for the same seed, so this is sound that was
        // indexed; the noise keeps it from being an exact copy.
        std::vector<float> clip
            = testing_support::excerpt(DemoSynthesiser::song(seed, SONG_SECONDS).samples, start, 11);
        return request("POST", *base + "/servlet/QuarnelId?id=1003&ownerIdentifier=2374",
                       asText(WavImageWriter::clientImage(testing_support::withNoise(clip, 10, seed))));
    }
    // One second of sound is enough, as the title depends on the seed and not on the length; it
    // has to equal the title indexed with 24 s.
    static std::string titleOf(uint32_t seed) { return DemoSynthesiser::song(seed, 1).title; }

    static std::string* folder;
    static std::string* base;
    static std::unique_ptr<Catalogue> catalogue;
    static std::unique_ptr<Identifier> identifier;
    static std::unique_ptr<IdServer> server;
    static std::vector<SongInfo> songsBefore;
    static ServiceConfig config;
};
std::string* ServerTest::folder = nullptr;
std::string* ServerTest::base = nullptr;
std::unique_ptr<Catalogue> ServerTest::catalogue;
std::unique_ptr<Identifier> ServerTest::identifier;
std::unique_ptr<IdServer> ServerTest::server;
std::vector<SongInfo> ServerTest::songsBefore;
ServiceConfig ServerTest::config;

TEST_F(ServerTest, IdentifiesThePhonesRecordingAndServesItsCover)
{
    HttpReply reply = identifySong(4, 9.5);
    ASSERT_EQ(reply.status, 200);
    std::map<std::string, std::string> values = testing_support::parseReplyLikeClient(reply.body);
    EXPECT_EQ(values["TRACK_TITLE"], titleOf(4));
    ASSERT_EQ(values["ALBUM_ART"].rfind(*base + "/art/", 0), 0u) << values["ALBUM_ART"];
    HttpReply art = request("GET", values["ALBUM_ART"]);
    EXPECT_EQ(art.status, 200);
    EXPECT_TRUE(CoverImage::isJpeg(std::vector<uint8_t>(art.body.begin(), art.body.end())));
    bool logged = false;
    for (const std::string& line : loggedSoFar()) {
        // One single line must hold the owner, the title and the figures. The confirmation may be
        // negative, and the odds may read "1 in 1,000" or "1 in over 1,000", hence the optional
        // word and the commas in the pattern.
        logged |= line.find("owner=2374") != std::string::npos && line.find(titleOf(4)) != std::string::npos
            && std::regex_search(
                      line,
                      std::regex(" score=\\d+ confirmation=-?\\d+ false_answers=\"1 in (over )?[0-9,]+\" latency_ms="));
    }
    EXPECT_TRUE(logged);
}

TEST_F(ServerTest, SilenceGetsAReplyWithoutElements)
{
    // 88000 zero samples are 11 s at 8000 a second. Recognising nothing is a normal outcome:
    // status 200 and the bare 14-byte prefix, not an error.
    HttpReply reply = request("POST", *base + "/servlet/QuarnelId?id=1003&ownerIdentifier=2374",
                              asText(WavImageWriter::clientImage(std::vector<float>(88000, 0.0f))));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              std::string("MELODEX-ID\0"
                          "1.0",
                          14));
}

TEST_F(ServerTest, HostileRequestsGetClearErrorsAndChangeNothing)
{
    std::vector<float> oneSecond(8000, 0.1f);
    std::string clientImage = asText(WavImageWriter::clientImage(std::vector<float>(88000, 0.1f)));
    std::string eightBit = asText(WavImageWriter::pcmWav(std::vector<float>(8000 * 3, 0.1f), 8000, 1));
    // In a plain WAV header offset 32 holds the bytes per frame and offset 34 the bits per sample,
    // both little-endian, so changing the low bytes turns 2 and 16 into 1 and 8. The header stays
    // consistent but describes a format that is not supported, which is 415 and not 400.
    eightBit[32] = 1;
    eightBit[34] = 8;
    const std::string servlet = "/servlet/QuarnelId?id=1003&ownerIdentifier=2374";
    // An unknown path gives 404 whatever the body, a wrong method on a known path 405, a body that
    // is no usable recording 400, and one too large 413. The one-second clip is cut at 4096 +
    // 16000 because the phone's image has 4096 bytes before the samples, and 8000 samples take two
    // bytes each.
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        long status;
    } cases[] = {
        { "GET", servlet, "", 405 },
        { "PUT", servlet, clientImage, 405 },
        { "POST", "/servlet/Other", clientImage, 404 },
        { "POST", "/", clientImage, 404 },
        { "GET", "/art/999.jpg", "", 404 },
        { "GET", "/art/../catalogue.db", "", 404 },
        { "GET", "/art/1.png", "", 404 },
        { "POST", "/art/1.jpg", "", 405 },
        { "POST", servlet, "", 400 },
        { "POST", servlet, "GIF89a this is a picture", 400 },
        { "POST", servlet, asText(WavImageWriter::clientImage(oneSecond)).substr(0, 4096 + 16000), 400 },
        { "POST", servlet, eightBit, 415 },
        // A body of exactly the limit is read (and found not to be audio);
        // one byte more is too large.
        { "POST", servlet, std::string(ServerOptions().maxBodyBytes, 'x'), 400 },
        { "POST", servlet, std::string(ServerOptions().maxBodyBytes + 1, 'x'), 413 },
        { "POST", servlet, std::string(5 << 20, 'x'), 413 },
        { "POST", servlet, asText(WavImageWriter::pcmWav(std::vector<float>(8000 * 40, 0.1f), 8000, 1)), 413 },
    };
    for (const Case& c : cases) {
        HttpReply reply = request(c.method, *base + c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " body of " << c.body.size() << " bytes";
    }
    EXPECT_EQ(identifySong(2, 4).status, 200) << "still serving";
    std::vector<SongInfo> songsAfter;
    catalogue->list(songsAfter);
    ASSERT_EQ(songsAfter.size(), songsBefore.size());
    for (size_t i = 0; i < songsAfter.size(); ++i)
        EXPECT_EQ(songsAfter[i].signature, songsBefore[i].signature);
}

TEST_F(ServerTest, HeadersThatMakeNoSenseAreRefusedOrNotRepeated)
{
    const std::string servlet = "/servlet/QuarnelId?id=1003&ownerIdentifier=2374";
    std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(3, SONG_SECONDS).samples, 5, 11);
    std::string image = asText(WavImageWriter::clientImage(clip));
    // A good recording, but with two lengths: which bytes are the body?
    std::string twoLengths = "POST " + servlet
        + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(image.size())
        + "\r\nContent-Length: " + std::to_string(image.size() + 4) + "\r\nConnection: close\r\n\r\n" + image + "RIFF";
    // Both lengths can be satisfied, as the four bytes of RIFF after the image fill the longer
    // one. The server is not left waiting for more, so the 400 comes from the contradiction
    // itself.
    std::string refused = rawExchange(server->port(), twoLengths);
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);

    // HTTP requires a 405 to say which methods are allowed, and the list differs by path: POST for
    // the servlet, GET and HEAD for the covers.
    struct AllowCase {
        std::string request;
        const char* allow;
    } allows[] = {
        { "GET " + servlet + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "Allow: POST\r\n" },
        { "DELETE /art/1.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "Allow: GET, HEAD\r\n" },
    };
    for (const AllowCase& c : allows) {
        std::string answer = rawExchange(server->port(), c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.allow), std::string::npos) << answer;
    }

    // The album-art link names the Host the phone used when it is a plain
    // host[:port], and the server's own address otherwise.
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port()) + "/art/";
    // The Host is text from the client that ends up in a link, so only a name or address with an
    // optional numeric port is taken over. host:port fails for its letters, and host:123456 names
    // a port past 65535.
    struct HostCase {
        std::string host;
        std::string link;
    } hosts[] = {
        { "music.example.com:8080", "http://music.example.com:8080/art/" },
        { "10.0.0.7", "http://10.0.0.7/art/" },
        { "[::1]:8080", "http://[::1]:8080/art/" },
        { "evil.example.com/x?<a>", own },
        { "a b", own },
        { "host:port", own },
        { "host:123456", own },
        { "\"quoted\"", own },
    };
    for (const HostCase& c : hosts) {
        std::string answer = rawExchange(server->port(),
                                         "POST " + servlet + " HTTP/1.1\r\nHost: " + c.host + "\r\nContent-Length: "
                                             + std::to_string(image.size()) + "\r\nConnection: close\r\n\r\n" + image);
        size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.host;
        std::string link = testing_support::parseReplyLikeClient(answer.substr(body + 4))["ALBUM_ART"];
        EXPECT_EQ(link.rfind(c.link, 0), 0u) << "Host " << c.host << " gave " << link;
    }
}

TEST_F(ServerTest, NoAnswerIsTakenForAnotherTypeAndTheServersTextsRunNothing)
{
    std::string clip = asText(
        WavImageWriter::clientImage(testing_support::excerpt(DemoSynthesiser::song(1, SONG_SECONDS).samples, 2, 11)));
    const std::string servlet = "/servlet/QuarnelId?id=1003&ownerIdentifier=2374";
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        long status;
        const char* type;
    } cases[] = {
        { "POST", servlet, clip, 200, "application/octet-stream" },
        { "GET", "/art/1.jpg", "", 200, "image/jpeg" },
        { "GET", "/art/999.jpg", "", 404, "text/plain; charset=utf-8" },
        { "GET", servlet, "", 405, "text/plain; charset=utf-8" },
        { "POST", servlet, "junk", 400, "text/plain; charset=utf-8" },
        { "GET", "/elsewhere", "", 404, "text/plain; charset=utf-8" },
    };
    for (const Case& c : cases) {
        HttpReply reply = request(c.method, *base + c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.headers["content-type"], c.type) << c.path;
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << c.method << " " << c.path;
        bool text = std::string(c.type).rfind("text/", 0) == 0;
        // The policy belongs to the text answers alone. Looking up a header that was not sent
        // gives an empty string, which is what the servlet's reply and the JPEG have to show.
        EXPECT_EQ(reply.headers["content-security-policy"], text ? "default-src 'none'; frame-ancestors 'none'" : "")
            << c.method << " " << c.path;
    }
}

// A server of its own, with short limits, for the slow-client cases.
class SlowClientTest : public ServerTest {
protected:
    void startServer(
        double requestSeconds, unsigned idleSeconds,
        const std::function<void(ServerOptions&)>& adjust = [](ServerOptions&) {})
    {
        ServerOptions options;
        options.threads = 2;
        options.requestSeconds = requestSeconds;
        options.idleSeconds = idleSeconds;
        options.clock = clock;
        options.metrics = &metrics;
        // Runs last, so a test can override the options set above as well as those left at their
        // defaults.
        adjust(options);
        ASSERT_EQ(IdServer::start(options, *identifier, *catalogue, config, slowServer), RESULT_OK);
    }
    // A connection from `from` that has sent `text` and is held open.
    int holding(const char* from, const std::string& text)
    {
        int fd = connectFrom(from, slowServer->port());
        if (fd >= 0)
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        return fd;
    }
    // A connection from `from` that has been answered once and is kept open:
    // unlike one that has only sent something, the server surely holds it.
    int answeredAndKept(const char* from)
    {
        int fd = holding(from, "HEAD /art/1.jpg HTTP/1.1\r\nHost: localhost\r\n\r\n");
        std::string answer;
        char buffer[512];
        // The reply to HEAD has no body, so the blank line ends it and nothing stays unread that
        // could make the socket look answered later.
        while (fd >= 0 && answer.find("\r\n\r\n") == std::string::npos && closedOrAnswered(fd, 5000)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, size_t(n));
        }
        return answer.rfind("HTTP/1.1 200", 0) == 0 ? fd : -1;
    }
    // Waits until the uploads the test holds open have had their headers read
    // and hold `bytes` of the budget.
    void awaitUploads(size_t bytes)
    {
        // poll without sockets is a sleep of 1 ms, so this gives up after about five seconds. What
        // is held counts the announced Content-Length, not the bytes received: a recording of
        // which 5000 bytes were sent already holds 180,096.
        for (int i = 0; i < 5000 && slowServer->uploads().held() != bytes; ++i)
            poll(nullptr, 0, 1);
        ASSERT_EQ(slowServer->uploads().held(), bytes);
    }
    // Whether the server has closed `fd` (or answered on it) within a little real time.
    static bool closedOrAnswered(int fd, int waitMs = 200)
    {
        // POLLIN is raised by data and by the end of the stream alike, and nothing is read here,
        // so the result does not tell the two apart.
        pollfd p { fd, POLLIN, 0 };
        return poll(&p, 1, waitMs) > 0;
    }
    std::string phoneRequest(uint32_t seed, const std::string& extraHeaders = "")
    {
        std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(seed, SONG_SECONDS).samples, 3, 11);
        std::string image = asText(WavImageWriter::clientImage(clip));
        // extraHeaders goes in between two header lines, so each line in it must end in CRLF.
        // Connection: close makes the end of the stream mark the end of the answer.
        return "POST /servlet/QuarnelId?id=1003&ownerIdentifier=7 HTTP/1.1\r\nHost: x\r\n" + extraHeaders
            + "Content-Length: " + std::to_string(image.size()) + "\r\nConnection: close\r\n\r\n" + image;
    }
    // Advances the server's clock a step at a time, calling `eachStep` before
    // each, until the server closes `fd` (true) or `steps` have passed. Only
    // waits for the socket, a little real time a step, never for the deadline.
    bool closedAsTimePasses(int fd, std::chrono::milliseconds step, int steps, const std::function<void()>& eachStep)
    {
        for (int i = 0; i < steps; ++i) {
            eachStep();
            clock->advance(step);
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                // 0 is an orderly close and -1 an error such as a reset, and both count as closed.
                // Bytes of an answer are thrown away and the wait goes on.
                if (recv(fd, buffer, sizeof buffer, 0) <= 0)
                    return true;
            }
        }
        return false;
    }
    // Held by the test and the server together; a second server started in the same test goes on
    // from the time already reached, and with the same metrics.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ServerMetrics metrics; // outlives slowServer, declared before it
    std::unique_ptr<IdServer> slowServer;
};

TEST_F(SlowClientTest, ASlowClientIsCutOffWhileOthersAreServed)
{
    startServer(30, 60);
    int slow = connectFrom("127.0.0.1", slowServer->port());
    ASSERT_GE(slow, 0);
    std::string start = "POST /servlet/QuarnelId?id=1003 HTTP/1.1\r\nHost: x\r\nContent-Length: 180096\r\n\r\nRIFF";
    ASSERT_EQ(send(slow, start.data(), start.size(), 0), ssize_t(start.size()));
    // While that request hangs, another is answered in full.
    std::vector<float> clip = testing_support::excerpt(DemoSynthesiser::song(6, SONG_SECONDS).samples, 2, 11);
    std::string image = asText(WavImageWriter::clientImage(clip));
    std::string other = rawExchange(slowServer->port(),
                                    "POST /servlet/QuarnelId?id=1003&ownerIdentifier=7 HTTP/1.1\r\nHost: x\r\n"
                                    "Content-Length: "
                                        + std::to_string(image.size()) + "\r\nConnection: close\r\n\r\n" + image,
                                    "127.0.0.2");
    EXPECT_EQ(other.rfind("HTTP/1.1 200", 0), 0u) << other.substr(0, 100);
    EXPECT_EQ(testing_support::parseReplyLikeClient(other.substr(other.find("\r\n\r\n") + 4))["TRACK_TITLE"],
              titleOf(6));
    // The silent connection is closed once its request is 30 s late on the
    // server's clock, and is never answered.
    EXPECT_TRUE(closedAsTimePasses(slow, std::chrono::seconds(5), 20, [] {}));
    close(slow);
}

TEST_F(SlowClientTest, ACrowdOfSlowConnectionsFromOneAddressLocksNoOneElseOut)
{
    startServer(30, 60);
    // 300 connections from 127.0.0.1, each stuck in its headers: past the
    // share of one address they are refused when their headers are in,
    // which never happens; the header deadline ends them all.
    constexpr int CROWD = 300;
    std::vector<pollfd> crowd;
    for (int i = 0; i < CROWD; ++i) {
        int fd = holding("127.0.0.1", "POST /servlet/QuarnelId?id=1003 HTTP/1.1\r\nHost: x\r\n");
        ASSERT_GE(fd, 0) << i;
        crowd.push_back({ fd, POLLIN, 0 });
    }
    std::string answer = rawExchange(slowServer->port(), phoneRequest(5), "127.0.0.2");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 100);
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(testing_support::parseReplyLikeClient(answer.substr(body + 4))["TRACK_TITLE"], titleOf(5));

    // Taken from the running server's options, so the jump follows whatever header deadline is in
    // force. One jump is enough, as the whole crowd is stuck at the same stage.
    clock->advance(std::chrono::milliseconds(long(slowServer->options().headerSeconds * 1000)));
    int closed = 0;
    while (closed < CROWD && poll(crowd.data(), crowd.size(), 5000) > 0) {
        for (pollfd& p : crowd) {
            if (p.fd >= 0 && p.revents) {
                char byte;
                EXPECT_EQ(recv(p.fd, &byte, 1, 0), 0) << "a connection stuck in its headers got an answer";
                close(p.fd);
                // poll skips negative descriptors, so a closed connection is neither reported nor
                // counted twice.
                p.fd = -1;
                ++closed;
            }
        }
    }
    EXPECT_EQ(closed, CROWD);
    for (pollfd& p : crowd) {
        if (p.fd >= 0)
            close(p.fd);
    }
}

TEST_F(SlowClientTest, SlowConnectionsFromManyAddressesGiveTheirPlacesToANormalClient)
{
    // The cap of 40 filled by slow connections well within their share: 12
    // from one address and 4 from each of seven others. A normal client from
    // elsewhere is still answered at once, and the place it takes is one of
    // the address that holds the most.
    startServer(30, 60, [](ServerOptions& o) { o.maxConnections = 40; });
    std::vector<int> crowd;
    // Entries 12 to 39 are 28 connections, and i % 7 + 1 spreads them over seven addresses, four
    // each. The first twelve share one address, which is the one that has to lose a place.
    for (int i = 0; i < 40; ++i) {
        std::string from = i < 12 ? "127.0.1.100" : "127.0.1." + std::to_string(i % 7 + 1);
        crowd.push_back(holding(from.c_str(), "GET /art/1.jpg HTTP/1.1\r\n"));
        ASSERT_GE(crowd.back(), 0) << i;
    }
    std::string answer = rawExchange(slowServer->port(), phoneRequest(2), "127.0.2.1");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 100);
    int closedOfTheMost = 0, closedOfOthers = 0;
    // The server has answered the newcomer, so the place was taken before.
    for (size_t i = 0; i < crowd.size(); ++i) {
        if (closedOrAnswered(crowd[i], 0))
            ++(i < 12 ? closedOfTheMost : closedOfOthers);
    }
    EXPECT_EQ(closedOfTheMost, 1);
    EXPECT_EQ(closedOfOthers, 0);
    EXPECT_NE(metrics.exposition().find("melodex_refusals_total{reason=\"made_room\"} 1\n"), std::string::npos);

    // With every place held by a request past its headers, there is none
    // to take: the newcomer is told to come back.
    for (int fd : crowd)
        close(fd);
    slowServer.reset();
    startServer(30, 60, [](ServerOptions& o) { o.maxConnections = 4; });
    std::vector<int> uploads;
    for (int i = 0; i < 4; ++i) {
        std::string from = "127.0.3." + std::to_string(i + 1);
        // 5000 bytes take in all the headers and a little of the body, which puts the connection
        // past the stage at which it can lose its place.
        uploads.push_back(holding(from.c_str(), phoneRequest(1).substr(0, 5000)));
    }
    // Without this wait the newcomer could arrive while an upload still counts as stuck in its
    // headers, and would take its place instead of being refused.
    awaitUploads(4 * 180096);
    std::string refused = rawExchange(slowServer->port(), phoneRequest(2), "127.0.2.1");
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 100);
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused.substr(0, 300);
    for (int fd : uploads)
        close(fd);
}

TEST_F(SlowClientTest, PastTheShareOfOneAddressAConnectionIsToldToComeBack)
{
    // A proxy in front is one address for many clients: its share is a setting.
    startServer(30, 60, [](ServerOptions& o) { o.maxConnectionsPerAddress = 3; });
    std::vector<int> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(answeredAndKept("127.0.0.5"));
    ASSERT_GE(*std::min_element(held.begin(), held.end()), 0);
    std::string refused = rawExchange(slowServer->port(), phoneRequest(3), "127.0.0.5");
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 100);
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused.substr(0, 300);
    EXPECT_NE(refused.find("too many connections from one address"), std::string::npos);
    std::string other = rawExchange(slowServer->port(), phoneRequest(3), "127.0.0.6");
    EXPECT_EQ(other.rfind("HTTP/1.1 200", 0), 0u) << other.substr(0, 100);
    std::string counted = metrics.exposition();
    EXPECT_NE(counted.find("melodex_refusals_total{reason=\"address_share\"} 1\n"), std::string::npos) << counted;
    EXPECT_NE(counted.find("endpoint=\"/servlet/QuarnelId\",status=\"503\"} 1\n"), std::string::npos) << counted;
    // Once one of the three ends, the address has a place again.
    close(held[0]);
    bool answered = false;
    // The server learns of the closed connection in its own time, so the request is repeated, up
    // to 50 times, until the place is free.
    for (int i = 0; i < 50 && !answered; ++i)
        answered = rawExchange(slowServer->port(), phoneRequest(3), "127.0.0.5").rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_TRUE(answered);
    for (size_t i = 1; i < held.size(); ++i)
        close(held[i]);
}

TEST_F(SlowClientTest, UploadsInProgressHoldNoMoreThanTheirBudget)
{
    // Room for five of the phone's recordings (180,096 bytes each) at once.
    startServer(30, 60, [](ServerOptions& o) { o.uploadBudgetBytes = 5 * 180096 + 1000; });
    std::string whole = phoneRequest(4);
    std::vector<int> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(holding("127.0.0.7", whole.substr(0, 100000)));
    awaitUploads(5 * 180096);
    // The second request carries just four bytes, but a chunked body announces no length, so it is
    // reckoned at the largest size allowed and does not fit in the 1000 bytes left.
    struct Case {
        const char* what;
        std::string request;
    } refusedCases[] = {
        { "a sixth recording", whole },
        { "a body in chunks, which may grow to the largest body",
          "POST /servlet/QuarnelId?id=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
          "Connection: close\r\n\r\n4\r\nRIFF\r\n0\r\n\r\n" },
    };
    for (const Case& c : refusedCases) {
        std::string refused = rawExchange(slowServer->port(), c.request, "127.0.0.8");
        EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << c.what << ": " << refused.substr(0, 100);
        EXPECT_NE(refused.find("Retry-After: 2\r\n"), std::string::npos) << c.what;
    }
    EXPECT_NE(metrics.exposition().find("melodex_refusals_total{reason=\"upload_budget\"} 2\n"), std::string::npos);
    // One upload finishes and is answered: its share is free for the next.
    std::string rest = whole.substr(100000);
    ASSERT_EQ(send(held[0], rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
    // Twelve characters and a closing zero, which EXPECT_STREQ needs; MSG_WAITALL keeps recv from
    // returning with only part of them.
    char status[13] = {};
    ASSERT_EQ(recv(held[0], status, 12, MSG_WAITALL), 12);
    EXPECT_STREQ(status, "HTTP/1.1 200");
    close(held[0]);
    // The answer may reach the test before the server has given the bytes back, so the next upload
    // waits for the count to fall.
    awaitUploads(4 * 180096);
    std::string next = rawExchange(slowServer->port(), whole, "127.0.0.8");
    EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << next.substr(0, 100);
    for (size_t i = 1; i < held.size(); ++i)
        close(held[i]);
}

TEST_F(SlowClientTest, ABodyInChunksIsCutByItsSizeAsItArrives)
{
    startServer(30, 60);
    // A body of 5 MiB in chunks is over the limit, read to its end and answered.
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::string fiveMiB = "POST /servlet/QuarnelId?id=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n";
    for (int i = 0; i < 80; ++i)
        fiveMiB += chunk;
    std::string answer = rawExchange(slowServer->port(), fiveMiB + "0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 100);
    // One without end is cut once it has gone far past the limit, without
    // the server's clock moving at all.
    int fd = holding("127.0.0.9", fiveMiB.substr(0, fiveMiB.find("\r\n\r\n") + 4));
    size_t sent = 0;
    // Ends when send fails because the server has closed, or at 256 MiB if it does not. The bound
    // lies far above the 16 MiB of the log line, since socket buffers also take in bytes that the
    // server has not read.
    while (sent < (256u << 20) && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) == ssize_t(chunk.size()))
        sent += chunk.size();
    close(fd);
    EXPECT_LT(sent, 256u << 20) << "the server took all of it";
    bool logged = false;
    for (const std::string& line : loggedSoFar())
        logged
            |= line.find("IdServer::receive: closed a connection whose body went on past 16 MiB") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(SlowClientTest, EachDeadlineCutsOnlyWhatIsLate)
{
    // A header line, or a byte of the body, every quarter second on the
    // server's clock: never idle, so only a deadline ends the connection.
    struct Case {
        const char* what;
        std::string start;
        std::string each;
        double headerSeconds, requestSeconds;
        // 2 s is 8 steps and 5 s is 20, each with four steps of slack. The second case has a
        // header deadline of 2 s as well, which must not apply once the headers are whole: a close
        // at step 8 would fail.
        int fewestSteps, mostSteps; // steps of 250 ms before it is closed
        const char* logged;
    } cases[] = {
        { "headers that trickle", "GET /art/1.jpg HTTP/1.1\r\nHost: x\r\n", "X-Slow: 1\r\n", 2, 30, 8, 12,
          "IdServer::watch: closed 1 connection(s) whose headers had not arrived in time" },
        { "a body that trickles after whole headers",
          "POST /servlet/QuarnelId?id=1003 HTTP/1.1\r\nHost: x\r\nContent-Length: 180096\r\n\r\n", "R", 2, 5, 20, 24,
          "IdServer::watch: closed 1 connection(s) whose request was still arriving" },
    };
    for (const Case& c : cases) {
        // Empties the captured lines, so that a match comes from this case and not from the one
        // before.
        SetUp();
        startServer(c.requestSeconds, 60, [&](ServerOptions& o) { o.headerSeconds = c.headerSeconds; });
        int fd = holding("127.0.0.3", c.start);
        int steps = 0;
        bool closed = closedAsTimePasses(fd, std::chrono::milliseconds(250), 40, [&] {
            ++steps;
            send(fd, c.each.data(), c.each.size(), MSG_NOSIGNAL);
        });
        close(fd);
        EXPECT_TRUE(closed) << c.what;
        EXPECT_GE(steps, c.fewestSteps) << c.what << ": closed before its deadline";
        EXPECT_LE(steps, c.mostSteps) << c.what << ": closed long after its deadline";
        bool logged = false;
        for (const std::string& line : loggedSoFar())
            logged |= line.find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << c.what;
        slowServer.reset();
    }
}

TEST_F(SlowClientTest, ARequestThatTricklesInIsClosedAtItsDeadline)
{
    // Deadline 1 s: a header line every quarter second on the server's clock
    // keeps the connection from ever being idle, so only the deadline ends it.
    startServer(1, 60);
    int fd = connectFrom("127.0.0.3", slowServer->port());
    ASSERT_GE(fd, 0);
    std::string start = "POST /servlet/QuarnelId?id=1003 HTTP/1.1\r\nHost: x\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    int lines = 0;
    bool closed = closedAsTimePasses(fd, std::chrono::milliseconds(250), 40, [&] {
        std::string line = "X-Slow: " + std::to_string(lines++) + "\r\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    });
    close(fd);
    EXPECT_TRUE(closed) << "still open after " << lines << " header lines (10 s)";
    // 1 s is four steps of 250 ms, so fewer lines mean that the server cut the connection early.
    EXPECT_GE(lines, 4) << "closed before its deadline";
    bool logged = false;
    for (const std::string& line : loggedSoFar())
        logged |= line.find("IdServer::watch: closed 1 connection") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ServerTest, ParallelRequestsAllGetTheirOwnAnswer)
{
    // Twice as many clients as the server has threads, so the requests have to share them.
    constexpr int CLIENTS = 8;
    // Sized beforehand so that each thread writes only its own element, which needs no lock;
    // growing the vectors inside the threads would.
    std::vector<std::string> titles(CLIENTS);
    std::vector<long> statuses(CLIENTS);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        // i is captured by value, because the loop changes it while the threads run. Client 0 asks
        // for song 1 from 3 s and client 7 for song 8 from 10 s, so an answer handed to the wrong
        // client shows up as a wrong title.
        clients.emplace_back([&, i] {
            HttpReply reply = identifySong(uint32_t(i % SONGS + 1), 3 + i);
            statuses[i] = reply.status;
            titles[i] = testing_support::parseReplyLikeClient(reply.body)["TRACK_TITLE"];
        });
    }
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < CLIENTS; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_EQ(titles[i], titleOf(uint32_t(i % SONGS + 1))) << i;
    }
}

} // namespace
} // namespace idserver
