// The web page's routes on a real server on 127.0.0.1: the page and its
// security headers, the JSON API (browsing, one song, identifying), health,
// metrics, covers at the size asked, and that nothing changes the catalogue.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "StubCatalogue.h"
#include "TestSupport.h"
#include "cover/CoverImage.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/Fingerprinter.h"
#include "ingest/Indexer.h"
#include "server/IdServer.h"
#include "server/WavImageWriter.h"
#include "web/WebService.h"

namespace idserver {
namespace {

// With the song set up by hand this makes five; the totals, offsets and statistics expected below
// count on it.
constexpr int DEMO_SONGS = 4;
// Five songs of 20 s give the 100 s that the statistics test expects, and a clip of 11 s from
// second 4 still fits.
constexpr double SONG_SECONDS = 20;
const std::string HOSTILE_TITLE = "<script>alert('x')</script>Quiet \"Song\" & Co";

using Reply = testing_support::HttpReply;

Reply fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "")
{
    return testing_support::httpRequest(method, url, body);
}

std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The values of one metric's samples whose labels hold `labels`.
double metric(const std::string& exposition, const std::string& name, const std::string& labels = "")
{
    std::istringstream lines(exposition);
    std::string line;
    // Starts at 0, so a series not yet exposed reads as 0 and a later difference still comes out
    // right.
    double total = 0;
    while (std::getline(lines, line)) {
        if (line.rfind(name, 0) != 0 || line.find(labels) == std::string::npos)
            continue;
        size_t after = name.size();
        // The name must end here, or melodex_identification_seconds would take in its _bucket and
        // _count samples too.
        if (after < line.size() && line[after] != ' ' && line[after] != '{')
            continue;
        total += std::stod(line.substr(line.rfind(' ') + 1));
    }
    return total;
}

// One catalogue, one server and one set of metrics serve all tests of the suite, built before the
// first. The tests may therefore read the songs but not change them, and since counters carry over
// from test to test, they are compared by difference.
class WebTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        folder = new std::string(testing_support::temporaryFolder("web"));
        ASSERT_EQ(Catalogue::open(*folder, false, catalogue), RESULT_OK);
        IndexReport report;
        Indexer(*catalogue, 2).indexDemo(DEMO_SONGS, SONG_SECONDS, report);
        ASSERT_EQ(report.indexed, DEMO_SONGS);
        // A song from a user's file whose tags hold markup, with a link of
        // its own and a cover that is not square.
        SongInfo hostile;
        hostile.source = "/music/hostile.flac";
        hostile.signature = "1";
        hostile.title = HOSTILE_TITLE;
        hostile.artist = "<b>Band</b>";
        // Byte 1 is a control character and 0xff never occurs in UTF-8, so the JSON answer has to
        // escape the one and replace the other.
        hostile.album = "Album\x01\xff";
        hostile.fullSong = "javascript:alert(1)";
        // Seed 9 is not among the clips the tests send, so this song is not the expected match of
        // any of them.
        std::vector<float> samples = DemoSynthesiser::song(9, SONG_SECONDS).samples;
        hostile.seconds = SONG_SECONDS;
        // Three bytes a pixel, 300 x 200 x 3 = 180,000, all of one value. The 3:2 shape shows
        // whether scaling keeps the proportions.
        std::vector<uint8_t> wide = CoverImage::encode(300, 200, std::vector<uint8_t>(300 * 200 * 3, 90), 90);
        ASSERT_EQ(catalogue->put(hostile, wide,
                                 FingerprintCodec::encode(Fingerprinter(catalogueSettings()).landmarks(samples))),
                  RESULT_OK);
        // put() takes the song by non-const reference, and the id is read only after it has
        // succeeded.
        hostileId = new int64_t(hostile.id);
        ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
        // The page's service and the server share this one object, so what the server counts can
        // be read at /metrics.
        metrics = new ServerMetrics;
        web = new WebService(*catalogue, *identifier, config, *metrics);
        ServerOptions options;
        options.threads = 2;
        options.routes = web;
        options.metrics = metrics;
        ASSERT_EQ(IdServer::start(options, *identifier, *catalogue, config, server), RESULT_OK);
        // The options name no port, so the one in use is asked of the running server.
        base = new std::string("http://127.0.0.1:" + std::to_string(server->port()));
    }
    // Takes things down against the order of set-up: the server goes first, since it was given the
    // routes, metrics, identifier and catalogue, and the folder is removed after the catalogue has
    // been released.
    static void TearDownTestSuite()
    {
        server.reset();
        delete web;
        delete metrics;
        identifier.reset();
        catalogue.reset();
        std::filesystem::remove_all(*folder);
        delete folder;
        delete base;
        delete hostileId;
        curl_global_cleanup();
    }
    // Seconds 4 to 15 of the song made from the seed, in the form the phone client uploads. Seeds
    // 1 to 4 are demo songs in the catalogue; the tests use 31 and 33 for songs it does not hold.
    static std::string clipOf(uint32_t seed)
    {
        return asText(WavImageWriter::clientImage(
            testing_support::excerpt(DemoSynthesiser::song(seed, SONG_SECONDS).samples, 4, 11)));
    }

    // Static because googletest makes a new fixture object for each test, while these have to last
    // for the whole suite.
    static std::string* folder;
    static std::string* base;
    static int64_t* hostileId;
    static std::unique_ptr<Catalogue> catalogue;
    static std::unique_ptr<Identifier> identifier;
    static ServerMetrics* metrics;
    static WebService* web;
    static std::unique_ptr<IdServer> server;
    static ServiceConfig config;
};
std::string* WebTest::folder = nullptr;
std::string* WebTest::base = nullptr;
int64_t* WebTest::hostileId = nullptr;
std::unique_ptr<Catalogue> WebTest::catalogue;
std::unique_ptr<Identifier> WebTest::identifier;
ServerMetrics* WebTest::metrics = nullptr;
WebService* WebTest::web = nullptr;
std::unique_ptr<IdServer> WebTest::server;
ServiceConfig WebTest::config;

TEST_F(WebTest, ThePageAndItsFilesComeFromTheServiceWithAPolicyAgainstInlineScript)
{
    struct Case {
        const char* path;
        const char* type;
    };
    for (Case c : { Case { "/", "text/html" }, Case { "/app.js", "text/javascript" }, Case { "/app.css", "text/css" },
                    Case { "/icon.svg", "image/svg+xml" }, Case { "/api/openapi.json", "application/json" } }) {
        Reply reply = fetch(*base + c.path);
        ASSERT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.headers["content-type"].rfind(c.type, 0), 0u) << c.path;
        // A missing header reads as an empty string, which fails the two searches for a directive.
        // The reference stays valid when the last check of the loop adds a key to the map.
        const std::string& policy = reply.headers["content-security-policy"];
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << c.path;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << c.path;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << c.path;
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
    }
    std::string page = fetch(*base + "/").body;
    EXPECT_NE(page.find(">ID song!</button>"), std::string::npos);
    // Every script is a file of the service's own: no inline script, nothing from elsewhere.
    std::regex script("<script([^>]*)>");
    // The iterator points into page and at script, so both must outlive the loop. Group 1 holds
    // the tag's attributes, where src has to begin with a slash.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it)
        EXPECT_NE((*it)[1].str().find("src=\"/"), std::string::npos) << (*it)[0];
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page names no other site";
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)"))) << "no inline event handler";
    // innerHTML would parse a title such as the hostile one as markup, so the page's script must
    // do without it.
    EXPECT_EQ(fetch(*base + "/app.js").body.find("innerHTML"), std::string::npos);
    Reply head = fetch(*base + "/", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(WebTest, TheSongListSearchesAndPagesInOrderOfTitle)
{
    std::vector<SongInfo> all;
    ASSERT_EQ(catalogue->list(all), RESULT_OK);
    std::vector<std::string> titles;
    for (const SongInfo& song : all)
        titles.push_back(song.title);
    // The expected order is worked out here, apart from the service, and ignores case as the
    // service's own order must.
    std::sort(titles.begin(), titles.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    // Four demo songs and the hostile one make the total of 5; limit=2 leaves titles[0] and
    // titles[1] on this page.
    Reply first = fetch(*base + "/api/songs?limit=2");
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("\"total\":5,\"offset\":0,\"limit\":2"), std::string::npos) << first.body;
    // The hostile title sorts first ('<'); titles come JSON-escaped.
    size_t at = first.body.find("\"title\":\"\\u003cscript\\u003e");
    EXPECT_NE(at, std::string::npos) << first.body;
    EXPECT_NE(first.body.find("\"title\":\"" + titles[1] + "\""), std::string::npos) << first.body;
    // Offset 4 is the fifth and last song: the page holds one title though the limit allows two,
    // and titles[3] must not slip in.
    Reply last = fetch(*base + "/api/songs?limit=2&offset=4");
    EXPECT_NE(last.body.find("\"title\":\"" + titles[4] + "\""), std::string::npos) << last.body;
    EXPECT_EQ(last.body.find("\"title\":\"" + titles[3] + "\""), std::string::npos) << last.body;

    // The first word, or the whole title when it holds no space. Put in lower case, it must still
    // find the song.
    std::string word = titles[2].substr(0, titles[2].find(' '));
    std::string lower = word;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string query;
        std::string expect;
    };
    // % and _ are wildcards in an SQL LIKE pattern, so they must be taken literally here and find
    // nothing. %3Cb%3EBand is the hostile song's artist with its angle brackets encoded, and shows
    // that artists are searched too. The last case also shows the default limit of 50.
    for (const Case& c : { Case { lower, "\"title\":\"" + titles[2] + "\"" }, Case { "%", "\"total\":0" },
                           Case { "_", "\"total\":0" }, Case { "%3Cb%3EBand", "\"total\":1" },
                           Case { "no%20such%20song", "\"total\":0,\"offset\":0,\"limit\":50,\"songs\":[]" } }) {
        Reply reply = fetch(*base + "/api/songs?q=" + c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find(c.expect), std::string::npos) << c.query << ": " << reply.body;
    }
    // Bad bounds are refused and not clamped to the nearest good value; 99999999999 does not even
    // fit in 32 bits.
    for (const char* bad : { "limit=0", "limit=201", "offset=-1", "offset=abc", "limit=99999999999" })
        EXPECT_EQ(fetch(*base + "/api/songs?" + bad).status, 400) << bad;
}

TEST_F(WebTest, OneSongCarriesItsLinksAndMarkupStaysText)
{
    Reply reply = fetch(*base + "/api/songs/" + std::to_string(*hostileId));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(reply.body.find('<'), std::string::npos) << "no markup character arrives unescaped";
    EXPECT_NE(reply.body.find("\"title\":\"\\u003cscript\\u003ealert('x')\\u003c/script\\u003eQuiet \\\"Song\\\" "
                              "\\u0026 Co\""),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find("\"album\":\"Album\\u0001\\ufffd\""), std::string::npos) << "invalid UTF-8 replaced";
    EXPECT_NE(reply.body.find("\"fullSong\":\"javascript:alert(1)\""), std::string::npos)
        << "links are data; the page shows only web addresses";
    // The song was stored without a ringer link of its own, so the answer makes one from its
    // title, percent-encoded: %3C is the opening angle bracket.
    EXPECT_NE(reply.body.find("\"ringer\":\"http://music.example.com/ringtones?title=%3Cscript%3E"), std::string::npos)
        << reply.body;
    // An unknown id and one that is not a number get the same answer: not found, and not a bad
    // request.
    EXPECT_EQ(fetch(*base + "/api/songs/999999").status, 404);
    EXPECT_EQ(fetch(*base + "/api/songs/abc").status, 404);
}

TEST_F(WebTest, IdentifyAnswersInJsonAndRefusesWhatThePhonesEndpointRefuses)
{
    Reply found = fetch(*base + "/api/identify", "POST", clipOf(2));
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_NE(found.body.find("\"matched\":true"), std::string::npos);
    // One second of audio is enough here: only the title is used, and it must not depend on the
    // length.
    EXPECT_NE(found.body.find("\"title\":\"" + DemoSynthesiser::song(2, 1).title + "\""), std::string::npos)
        << found.body;
    EXPECT_NE(found.body.find("\"links\":{\"ringer\":\"http"), std::string::npos);
    Reply outside = fetch(*base + "/api/identify", "POST", clipOf(31));
    EXPECT_EQ(outside.status, 200);
    // A song that is not held is an ordinary answer, status 200 with matched false, and not an
    // error.
    EXPECT_EQ(outside.body, "{\"matched\":false}\n");

    struct Case {
        std::string body;
        long status;
    };
    // 5u << 20 is 5,242,880 bytes, more than the server takes. The last case is a proper WAV of
    // 8000 equal samples, yet it is refused like the text that is no audio.
    for (const Case& c : { Case { "not audio at all", 400 }, Case { std::string(5u << 20, 'x'), 413 },
                           Case { asText(WavImageWriter::pcmWav(std::vector<float>(8000, 0.1f), 8000, 1)), 400 } }) {
        Reply reply = fetch(*base + "/api/identify", "POST", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 20);
        // The body of a 413 is left open; the other refusals must explain themselves in JSON.
        if (c.status != 413) {
            EXPECT_EQ(reply.body.rfind("{\"error\":", 0), 0u) << reply.body;
        }
    }
    Reply get = fetch(*base + "/api/identify");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers["allow"], "POST");
}

TEST_F(WebTest, NothingOverHttpChangesTheCatalogue)
{
    std::vector<SongInfo> before, after;
    ASSERT_EQ(catalogue->list(before), RESULT_OK);
    std::string one = "/api/songs/" + std::to_string(before.front().id);
    // httpRequest() sends the braces with POST and PUT only; DELETE and PATCH go without a body.
    for (const char* method : { "POST", "PUT", "DELETE", "PATCH" }) {
        for (const std::string& path : { std::string("/api/songs"), one, std::string("/api/stats"), std::string("/") })
            EXPECT_EQ(fetch(*base + path, method, "{}").status, 405) << method << " " << path;
    }
    EXPECT_EQ(fetch(*base + "/api/remove").status, 404);
    ASSERT_EQ(catalogue->list(after), RESULT_OK);
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(WebTest, CoversAreSentAtTheConfiguredSizeOrTheSizeAsked)
{
    struct Case {
        std::string query;
        int width, height; // 0: refused
    };
    // Demo covers are 240 x 240; the hostile song's is 300 x 200.
    std::vector<SongInfo> songs;
    catalogue->list(songs);
    // Counts on a demo song heading the list: the hostile song, put last, has a cover of another
    // shape.
    std::string demo = "/art/" + std::to_string(songs.front().id) + ".jpg";
    std::string wide = "/art/" + std::to_string(*hostileId) + ".jpg";
    // The cover is fitted into a square of the size asked, 110 by default, keeping its shape: 200
    // x 110 / 300 = 73.3, so 73, and size 150 gives 150 x 100. Size 400 leaves 240 x 240, as
    // covers are not enlarged. A size of 8 or one that is no number is refused.
    for (const Case& c : { Case { demo, 110, 110 }, Case { wide, 110, 73 }, Case { demo + "?size=64", 64, 64 },
                           Case { demo + "?size=400", 240, 240 }, Case { wide + "?size=150", 150, 100 },
                           Case { demo + "?size=8", 0, 0 }, Case { demo + "?size=big", 0, 0 } }) {
        Reply reply = fetch(*base + c.query);
        if (c.width == 0) {
            EXPECT_EQ(reply.status, 400) << c.query;
            continue;
        }
        ASSERT_EQ(reply.status, 200) << c.query;
        int width = 0, height = 0;
        ASSERT_TRUE(CoverImage::size(std::vector<uint8_t>(reply.body.begin(), reply.body.end()), width, height));
        EXPECT_EQ(width, c.width) << c.query;
        EXPECT_EQ(height, c.height) << c.query;
    }
    // The phone's ALBUM_ART address is the plain one, at the default size.
    Reply phone = fetch(*base + "/servlet/QuarnelId?id=1&ownerIdentifier=5", "POST", clipOf(3));
    std::string art = testing_support::parseReplyLikeClient(phone.body)["ALBUM_ART"];
    EXPECT_EQ(art.find('?'), std::string::npos) << art;
    int width = 0, height = 0;
    // The address is fetched just as the reply gave it, so it has to be complete and lead back to
    // this server.
    std::string cover = fetch(art).body;
    ASSERT_TRUE(CoverImage::size(std::vector<uint8_t>(cover.begin(), cover.end()), width, height)) << art;
    EXPECT_EQ(width, ServiceConfig::DEFAULT_COVER_SIZE);
}

TEST_F(WebTest, HealthStatsAndMetricsTellAboutTheService)
{
    Reply health = fetch(*base + "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ready\n");
    Reply stats = fetch(*base + "/api/stats");
    // Five songs of 20 s make 100 s, and 100 / 3600 = 0.0278 hours, shown as 0.028.
    EXPECT_EQ(stats.body,
              "{\"songs\":5,\"seconds\":100.000,\"hours\":0.028,\"changedAt\":null,\"changedAtSeconds\":null}\n");

    // Other tests may have been counted by the same server already, so growth is measured from
    // here.
    std::string before = fetch(*base + "/metrics").body;
    // Clips 1 and 4 match, 33 does not, and "junk" is refused. Three of these go to /api/identify,
    // which therefore gains two answers of 200 and one of 400, while clip 4 is counted under the
    // phone's endpoint.
    fetch(*base + "/api/identify", "POST", clipOf(1));
    fetch(*base + "/api/identify", "POST", clipOf(33));
    fetch(*base + "/api/identify", "POST", "junk");
    fetch(*base + "/servlet/QuarnelId?id=1&ownerIdentifier=5", "POST", clipOf(4));
    fetch(*base + "/no/such/page");
    Reply reply = fetch(*base + "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"].rfind("text/plain; version=0.0.4", 0), 0u);
    const std::string& after = reply.body;
    auto grew = [&](const std::string& name, const std::string& labels) {
        return metric(after, name, labels) - metric(before, name, labels);
    };
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/api/identify\",status=\"200\""), 2);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/api/identify\",status=\"400\""), 1);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/servlet/QuarnelId\",status=\"200\""), 1);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"other\",status=\"404\""), 1);
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"match\""), 2);
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"no_match\""), 1);
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"refused\""), 1);
    // The three clips that were looked up are timed; the refused body is not.
    EXPECT_EQ(grew("melodex_identification_seconds_count", ""), 3);
    EXPECT_EQ(metric(after, "melodex_catalogue_songs"), 5);
    EXPECT_EQ(metric(after, "melodex_catalogue_seconds"), 100);
    // Every line is a comment or a sample, buckets only ever grow, and the
    // last bucket holds every identification.
    std::istringstream lines(after);
    std::string line;
    // A name, optional labels in braces, one space and a number, which may have an exponent such
    // as 1e-05.
    std::regex sample(R"(^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? [0-9.e+-]+$)");
    // Starts below 0 so that a first bucket of 0 passes.
    double previous = -1;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0 || std::regex_match(line, sample))
            << line;
        if (line.rfind("melodex_identification_seconds_bucket", 0) == 0) {
            double count = std::stod(line.substr(line.rfind(' ') + 1));
            // Buckets are cumulative: each counts the identifications that took no longer than its
            // bound, so the last one equals the total.
            EXPECT_GE(count, previous) << line;
            previous = count;
        }
    }
    EXPECT_EQ(previous, metric(after, "melodex_identification_seconds_count"));
}

// Each song asked for is counted under one endpoint: the metrics do not grow
// a series for every id a client tries.
TEST_F(WebTest, MetricsCountEverySongAskedForUnderOneEndpoint)
{
    // Counts lines, not requests: each label set of the counter is one line, and the brace after
    // the name leaves out its HELP and TYPE lines.
    auto seriesOf = [](const std::string& exposition) {
        std::istringstream lines(exposition);
        std::string line;
        int series = 0;
        while (std::getline(lines, line))
            series += line.rfind("melodex_http_requests_total{", 0) == 0;
        return series;
    };
    // A found song and one that is not, so that both statuses have a
    // series, and the metrics once, so that they have theirs.
    EXPECT_EQ(fetch(*base + "/api/songs/1").status, 200);
    EXPECT_EQ(fetch(*base + "/api/songs/987654").status, 404);
    fetch(*base + "/metrics");
    const std::string before = fetch(*base + "/metrics").body;
    // Found or not, these four must add to series that exist already. The last id is written with
    // leading zeros, which must not earn it a label of its own.
    for (const char* id : { "2", "3", "987655", "000123" })
        fetch(*base + "/api/songs/" + id);
    const std::string after = fetch(*base + "/metrics").body;
    EXPECT_EQ(seriesOf(after), seriesOf(before)) << after;
    // With no status among the labels, found and missing songs are added up, so four requests make
    // a growth of 4.
    EXPECT_EQ(metric(after, "melodex_http_requests_total", "endpoint=\"/api/songs/{id}\"")
                  - metric(before, "melodex_http_requests_total", "endpoint=\"/api/songs/{id}\""),
              4);
}

// /health follows the catalogue's store: 503 while it fails, ready again
// once it answers. A store that cannot count its songs (a cluster, whose
// health every query checks instead) is ready.
TEST(WebServiceTest, HealthFollowsTheStoreAndRecovers)
{
    // No HTTP is involved: answer() is called directly, and the identifier is made empty, not
    // loaded from a catalogue.
    StubCatalogue catalogue;
    Identifier identifier;
    ServiceConfig config;
    ServerMetrics metrics;
    WebService web(catalogue, identifier, config, metrics);
    // Each failure is followed by a step that is ready again, all on one WebService, so a failure
    // it remembered would show.
    struct Step {
        Result stats;
        unsigned status;
        const char* body;
    } steps[] = {
        { RESULT_UNSUPPORTED, 200, "ready\n" }, { RESULT_IO_ERROR, 503, "not ready: the catalogue does not answer\n" },
        { RESULT_OK, 200, "ready\n" },          { RESULT_BUSY, 503, "not ready: the catalogue does not answer\n" },
        { RESULT_UNSUPPORTED, 200, "ready\n" },
    };
    for (const Step& step : steps) {
        catalogue.statsResult = step.stats;
        HttpAnswer answer = web.answer({ "GET", "/health", {}, "" });
        EXPECT_EQ(answer.status, step.status) << step.stats;
        EXPECT_EQ(answer.body, step.body) << step.stats;
    }
}

// /api/duplicates looks for the songs held twice on a thread of its own
// (202 meanwhile) and then answers the pairs of the state served.
TEST(WebServiceTest, DuplicatesAreLookedForOnceAndThenAnswered)
{
    const std::string folder = testing_support::temporaryFolder("web-duplicates");
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(folder, false, catalogue), RESULT_OK);
    IndexReport report;
    Indexer(*catalogue, 2).indexDemo(3, SONG_SECONDS, report);
    SongInfo copy;
    copy.source = "/music/copy of the second.flac";
    copy.signature = FINGERPRINT_MARK + std::string("1");
    copy.title = "A Copy";
    copy.seconds = SONG_SECONDS;
    // The samples are those of demo song 2 under another title and source, so the two fingerprints
    // agree fully and the share comes to 1.000.
    ASSERT_EQ(catalogue->put(
                  copy, {},
                  FingerprintCodec::encode(
                      Fingerprinter(catalogueSettings()).landmarks(DemoSynthesiser::song(2, SONG_SECONDS).samples))),
              RESULT_OK);
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    ServiceConfig config;
    ServerMetrics metrics;
    WebService web(*catalogue, *identifier, config, metrics);
    HttpAnswer answer = web.answer({ "GET", "/api/duplicates", {}, "" });
    EXPECT_EQ(answer.status, 202u);
    EXPECT_EQ(answer.body, "{\"state\":\"looking\"}\n");
    // The search takes a fraction of a second here; asked again until done
    // (a bounded number of times, yielding between).
    for (int asked = 0; asked < 10'000'000 && answer.status == 202; ++asked) {
        std::this_thread::yield();
        answer = web.answer({ "GET", "/api/duplicates", {}, "" });
    }
    ASSERT_EQ(answer.status, 200u);
    EXPECT_NE(answer.body.find("{\"state\":\"done\",\"pairs\":[{\"share\":1.000,"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("\"title\":\"A Copy\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("\"title\":\"" + DemoSynthesiser::song(2, SONG_SECONDS).title + "\""), std::string::npos)
        << answer.body;
    EXPECT_EQ(web.answer({ "GET", "/api/duplicates", {}, "" }).body, answer.body) << "kept for the same state";
    std::filesystem::remove_all(folder);
}

// The program itself serves the page, its health and its metrics beside the
// phone's endpoint.
TEST(WebProgramTest, ServeOffersThePageHealthAndMetrics)
{
    std::string folder = testing_support::temporaryFolder("web-program");
    ASSERT_EQ(testing_support::runProgram({ "demo", "--catalogue", folder, "--songs", "2", "--seconds", "12" }).status,
              0);
    // Port 0 lets the system pick a free one, which the program tells on its standard error.
    // Should an assertion end the test early, the child is killed at the latest when the test
    // program ends.
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", folder, "--listen", "127.0.0.1:0" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    // The matches point into serve.errText, so the port is copied into base before more output is
    // read.
    std::smatch port;
    ASSERT_TRUE(std::regex_search(serve.errText, port, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    std::string base = "http://127.0.0.1:" + port[1].str();
    Reply page = fetch(base + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("ID song!"), std::string::npos);
    EXPECT_EQ(fetch(base + "/health").body, "ready\n");
    // Half a second in and 11 s long, the clip ends at 11.5 s, inside the 12 s songs made above.
    std::string clip
        = asText(WavImageWriter::clientImage(testing_support::excerpt(DemoSynthesiser::song(2, 12).samples, 0.5, 11)));
    EXPECT_EQ(fetch(base + "/servlet/QuarnelId?id=1&ownerIdentifier=7", "POST", clip).status, 200);
    std::string metrics = fetch(base + "/metrics").body;
    EXPECT_EQ(metric(metrics, "melodex_catalogue_songs"), 2);
    EXPECT_EQ(metric(metrics, "melodex_http_requests_total", "endpoint=\"/servlet/QuarnelId\",status=\"200\""), 1);
    EXPECT_EQ(metric(metrics, "melodex_identifications_total", "outcome=\"match\""), 1);
    // A program that handles SIGTERM and ends in good order gives status 0; one simply killed by
    // it would give -1.
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace idserver
