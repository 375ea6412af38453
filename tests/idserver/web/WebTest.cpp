// The web page's routes on a real server on 127.0.0.1: the page and its
// security headers, the JSON API (browsing, one song, identifying), health,
// metrics, covers at the size asked, and that nothing changes the catalogue.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "StubCatalogue.h"
#include "TestSupport.h"
#include "cover/CoverImage.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/Fingerprinter.h"
#include "ingest/Indexer.h"
#include "server/IdServer.h"
#include "server/WavImageWriter.h"
#include "support/LoopbackHttp.h"
#include "web/JsonWriter.h"
#include "web/WebService.h"

namespace idserver {
namespace {

// With the one song added by hand in SetUpTestSuite the shared catalogue holds 5. Literal numbers
// further down rest on that: "total":5, the place of the added song at offset 3, and titles[4] as
// the last entry.
constexpr int DEMO_SONGS = 4;
// The stats test spells out the sums made from this: 5 songs of 20 seconds are 100 seconds, and
// 100 / 3600 is 0.028 hours to three places. Changing it means changing those literals too.
constexpr double SONG_SECONDS = 20;
// Each kind of character here has a job: the angle brackets and ampersand must be escaped as
// markup, the double quotes would end a JSON string, and the leading '<' would sort before any
// letter if punctuation counted in the order of titles.
const std::string HOSTILE_TITLE = "<script>alert('x')</script>Quiet \"Song\" & Co";

using Reply = testing_support::HttpReply;

// Shorthand for requests that need no headers of their own. Tests that send a Range header call
// httpRequest directly, and those that need a Host of their own go through rawExchange.
Reply fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "")
{
    return testing_support::httpRequest(method, url, body);
}

// Copies by iterators, not from a C string, so zero bytes inside a recording survive on the way
// into a request body.
std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The values of one metric's samples whose labels hold `labels`.
double metric(const std::string& exposition, const std::string& name, const std::string& labels = "")
{
    // Sums over the matching samples, so a name without labels gives the total of all its series.
    // Lines starting with "# HELP" or "# TYPE" drop out, because the name has to stand at the very
    // start of the line.
    std::istringstream lines(exposition);
    std::string line;
    double total = 0;
    while (std::getline(lines, line)) {
        // The labels are looked for as plain text, so a caller must give them in the order the
        // service writes them. The empty default is found in any line and so filters nothing.
        if (line.rfind(name, 0) != 0 || line.find(labels) == std::string::npos)
            continue;
        // A name can be the beginning of a longer one: "melodex_identification_seconds" also
        // starts the _bucket and _count lines. The character after the name must therefore be a
        // space or an opening brace.
        size_t after = name.size();
        if (after < line.size() && line[after] != ' ' && line[after] != '{')
            continue;
        // The value is what follows the last space, which holds with or without labels: for a line
        // ending in `status="200"} 2` it adds 2.
        total += std::stod(line.substr(line.rfind(' ') + 1));
    }
    // A series that does not exist yet gives 0, the same as one that stands at 0. Differences
    // between two readings therefore work for a status or outcome seen for the first time.
    return total;
}

// One catalogue and one running server are shared by all tests of this fixture, since synthesising
// and indexing songs for each test would be repeated work. Tests must leave the catalogue as they
// found it, and because the counters carry over from test to test, they compare two readings
// instead of expecting absolute counts.
class WebTest : public ::testing::Test {
protected:
    // The order matters: songs go into the catalogue first, the identifier is loaded from it, the
    // web service refers to both, and the server comes last because it is given pointers to the
    // service and the metrics. A failed ASSERT leaves this function early, with the later members
    // still null.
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
        // No such file is needed: the song is put straight into the catalogue with prints computed
        // from synthesised samples, without passing through the indexer.
        hostile.source = "/music/hostile.flac";
        hostile.signature = "1";
        hostile.title = HOSTILE_TITLE;
        hostile.artist = "<b>Band</b>";
        hostile.album = "Album\x01\xff";
        // A link that would run script if a page made it clickable. The API is expected to hand it
        // over unchanged as data.
        hostile.fullSong = "javascript:alert(1)";
        // Seed 9 lies apart from the seeds the other tests use for clips (1 to 4 for songs that
        // must be found, 31 and 33 for songs that must not), so this song does not compete with
        // them for a match.
        std::vector<float> samples = DemoSynthesiser::song(9, SONG_SECONDS).samples;
        hostile.seconds = SONG_SECONDS;
        // Three bytes a pixel, 300 * 200 * 3 = 180,000 in all, in one flat grey. The 3:2 shape is
        // what shows whether scaling keeps the proportions.
        std::vector<uint8_t> wide = CoverImage::encode(300, 200, std::vector<uint8_t>(300 * 200 * 3, 90), 90);
        StoredPrints prints = StoredPrints::of(Fingerprinter(catalogueSettings()), samples);
        ASSERT_EQ(catalogue->put(hostile, wide, prints.landmarks, prints.frameBits), RESULT_OK);
        // The id is read after put, which fills it into the SongInfo it was given; before that
        // call there is none to keep.
        hostileId = new int64_t(hostile.id);
        ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
        metrics = new ServerMetrics;
        web = new WebService(*catalogue, *identifier, config, *metrics);
        ServerOptions options;
        options.threads = 2;
        // The server gets a plain pointer and does not own the service, so TearDownTestSuite has
        // to stop the server before deleting it. The same goes for the metrics on the next line.
        options.routes = web;
        options.metrics = metrics;
        ASSERT_EQ(IdServer::start(options, *identifier, *catalogue, config, server), RESULT_OK);
        // No port is set in the options, so the address is built from the port the running server
        // reports.
        base = new std::string("http://127.0.0.1:" + std::to_string(server->port()));
    }
    // Takes things down in the reverse order of use: the server first, as its threads may still
    // call the web service and the metrics, then the service, then the identifier and catalogue it
    // refers to. The folder goes once the catalogue is closed.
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
    // Builds the upload a phone would send for one song: synthesise it from its seed, cut an
    // excerpt, wrap it as the client's image. The same seed gives the same song as in the
    // catalogue, so 1 to 4 are recognised.
    static std::string clipOf(uint32_t seed)
    {
        return asText(WavImageWriter::clientImage(
            testing_support::excerpt(DemoSynthesiser::song(seed, SONG_SECONDS).samples, 4, 11)));
    }

    // Static because GoogleTest makes a new fixture object for each test, while these must last
    // for the whole suite.
    static std::string* folder;
    static std::string* base;
    static int64_t* hostileId;
    static std::unique_ptr<Catalogue> catalogue;
    static std::unique_ptr<Identifier> identifier;
    static ServerMetrics* metrics;
    static WebService* web;
    static std::unique_ptr<IdServer> server;
    // Left at its defaults, with no link templates. That is why the links of demo songs are
    // expected to be null and covers come at the default size.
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
        // Compares the beginning of the header, so a charset after the media type is allowed.
        EXPECT_EQ(reply.headers["content-type"].rfind(c.type, 0), 0u) << c.path;
        // Indexing a header that was not sent yields an empty string, so a missing policy fails
        // the two searches below instead of stopping the test run.
        const std::string& policy = reply.headers["content-security-policy"];
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << c.path;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << c.path;
        // One word covers 'unsafe-inline' and 'unsafe-eval' alike, in whatever directive they
        // stand.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << c.path;
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
    }
    std::string page = fetch(*base + "/").body;
    EXPECT_NE(page.find(">ID song!</button>"), std::string::npos);
    // Every script is a file of the service's own: no inline script, nothing from elsewhere.
    std::regex script("<script([^>]*)>");
    // Goes over all script tags and wants a src that starts at the root of this host. An inline
    // script has no src and fails here; the tag itself is printed with the failure.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it)
        EXPECT_NE((*it)[1].str().find("src=\"/"), std::string::npos) << (*it)[0];
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page names no other site";
    // Looks for white space, then a word starting with "on", then an equals sign, as in `
    // onclick=`. The white space keeps it from matching inside a longer attribute name.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)"))) << "no inline event handler";
    // Song titles come from users' tags, and markup in them would come alive if the script
    // assigned them through innerHTML.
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
    for (const SongInfo& song : all) {
        if (song.title != HOSTILE_TITLE)
            titles.push_back(song.title);
    }
    // Ignores case, as the service's order is expected to. The same comparison must serve the sort
    // and the lower_bound below, or the place found would mean nothing.
    auto before = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    std::sort(titles.begin(), titles.end(), before);
    // The hostile title is ordered by its words ("script alert x ..."), not
    // by the markup's punctuation.
    size_t hostileAt
        = size_t(std::lower_bound(titles.begin(), titles.end(), std::string("script"), before) - titles.begin());
    // A precondition of what follows: the request with offset=3 expects the markup title, and
    // titles[2] and titles[4] must be demo songs. If the synthesiser's titles change, this fails
    // first and says why.
    ASSERT_EQ(hostileAt, 3u) << "the demo titles place it fourth";
    // From here on titles is the full expected order of the five songs, with indices equal to the
    // offsets of the API.
    titles.insert(titles.begin() + long(hostileAt), HOSTILE_TITLE);
    Reply first = fetch(*base + "/api/songs?limit=2");
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("\"total\":5,\"offset\":0,\"limit\":2"), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("\"title\":\"" + titles[0] + "\""), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("\"title\":\"" + titles[1] + "\""), std::string::npos) << first.body;
    Reply fourth = fetch(*base + "/api/songs?limit=1&offset=3");
    EXPECT_NE(fourth.body.find("\"title\":\"\\u003cscript\\u003e"), std::string::npos) << fourth.body;
    // Two songs are asked for from offset 4, but one is left. The page must hold that last song
    // and nothing from earlier pages.
    Reply last = fetch(*base + "/api/songs?limit=2&offset=4");
    EXPECT_NE(last.body.find("\"title\":\"" + titles[4] + "\""), std::string::npos) << last.body;
    EXPECT_EQ(last.body.find("\"title\":\"" + titles[2] + "\""), std::string::npos) << last.body;

    // The first word of a title; a title without a space is taken whole, since substr accepts npos
    // as a length. It is searched in lower case to show that case is ignored.
    std::string word = titles[2].substr(0, titles[2].find(' '));
    std::string lower = word;
    // The cast to unsigned char is required: tolower has undefined behaviour for negative values,
    // which a plain char can hold for bytes past 0x7f.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string query;
        std::string expect;
    };
    // Punctuation alone holds no word to look for: every song is listed.
    for (const Case& c : { Case { lower, "\"title\":\"" + titles[2] + "\"" }, Case { "%25", "\"total\":5" },
                           Case { "_", "\"total\":5" }, Case { "%3Cb%3EBand", "\"total\":1" },
                           Case { "no%20such%20song", "\"total\":0,\"offset\":0,\"limit\":50,\"songs\":[]" } }) {
        Reply reply = fetch(*base + "/api/songs?q=" + c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find(c.expect), std::string::npos) << c.query << ": " << reply.body;
    }
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "%C3%A9"; // 200 characters of 400 bytes: within the limit
    EXPECT_EQ(fetch(*base + "/api/songs?q=" + accents).status, 200);
    // The refused values sit just outside the allowed ones, or are no number, or do not fit 32
    // bits. The 201 letters are fewer bytes than the 400 accepted above, so the length limit must
    // count characters.
    for (std::string bad :
         { std::string("limit=0"), std::string("limit=201"), std::string("offset=-1"), std::string("offset=abc"),
           std::string("limit=99999999999"), "q=" + std::string(201, 'a') }) {
        Reply reply = fetch(*base + "/api/songs?" + bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body.rfind("{\"error\":", 0), 0u) << reply.body;
    }
}

TEST_F(WebTest, OneSongCarriesItsLinksAndMarkupStaysText)
{
    Reply reply = fetch(*base + "/api/songs/" + std::to_string(*hostileId));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    // Checked over the whole body, so it covers the artist "<b>Band</b>" as well as the title.
    EXPECT_EQ(reply.body.find('<'), std::string::npos) << "no markup character arrives unescaped";
    EXPECT_NE(reply.body.find("\"title\":\"\\u003cscript\\u003ealert('x')\\u003c/script\\u003eQuiet \\\"Song\\\" "
                              "\\u0026 Co\""),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find("\"album\":\"Album\\u0001\\ufffd\""), std::string::npos) << "invalid UTF-8 replaced";
    EXPECT_NE(reply.body.find("\"fullSong\":\"javascript:alert(1)\""), std::string::npos)
        << "links are data; the page shows only web addresses";
    EXPECT_NE(reply.body.find("\"ringer\":null"), std::string::npos) << "no placeholder link: " << reply.body;
    EXPECT_EQ(reply.body.find("example.com"), std::string::npos) << reply.body;
    // A template the settings give is filled in.
    ServiceConfig given;
    given.ringer = "https://tones.test/find?t={title}";
    WebService withTemplate(*catalogue, *identifier, given, *metrics);
    HttpAnswer answer = withTemplate.answer({ "GET", "/api/songs/" + std::to_string(*hostileId), {}, "" });
    // The title is percent-encoded where it replaces {title}: its leading "<script>" becomes
    // %3Cscript%3E and cannot break out of the address. The wallpaper template was not given, so
    // that link stays null beside the filled one.
    EXPECT_NE(answer.body.find("\"ringer\":\"https://tones.test/find?t=%3Cscript%3E"), std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("\"wallpaper\":null"), std::string::npos) << answer.body;
    // An id that does not exist and one that is no number get the same answer, 404 and not 400.
    EXPECT_EQ(fetch(*base + "/api/songs/999999").status, 404);
    EXPECT_EQ(fetch(*base + "/api/songs/abc").status, 404);
}

TEST_F(WebTest, IdentifyAnswersInJsonAndRefusesWhatThePhonesEndpointRefuses)
{
    Reply found = fetch(*base + "/api/identify", "POST", clipOf(2));
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_NE(found.body.find("\"matched\":true"), std::string::npos);
    // The title is wanted, not the sound, so the song is synthesised with a length of 1 second.
    // This relies on the title depending on the seed alone.
    EXPECT_NE(found.body.find("\"title\":\"" + DemoSynthesiser::song(2, 1).title + "\""), std::string::npos)
        << found.body;
    EXPECT_NE(found.body.find("\"links\":{\"ringer\":null,\"fullSong\":null,\"wallpaper\":null,\"recommend\":null}"),
              std::string::npos)
        << found.body;
    // A song that was never indexed is a normal answer, status 200 with matched false;
    // "heard":true tells it apart from silence.
    Reply outside = fetch(*base + "/api/identify", "POST", clipOf(31));
    EXPECT_EQ(outside.status, 200);
    EXPECT_EQ(outside.body, "{\"matched\":false,\"heard\":true}\n");

    struct Case {
        std::string body;
        long status;
    };
    // Three ways to be refused: bytes that are no recording, a body of 5 MiB (5 << 20 = 5,242,880
    // bytes), which is too large and gets 413, and a well-formed WAV of 8,000 samples at 8,000 a
    // second, one second of sound.
    for (const Case& c : { Case { "not audio at all", 400 }, Case { std::string(5u << 20, 'x'), 413 },
                           Case { asText(WavImageWriter::pcmWav(std::vector<float>(8000, 0.1f), 8000, 1)), 400 } }) {
        Reply reply = fetch(*base + "/api/identify", "POST", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 20);
        EXPECT_EQ(reply.body.rfind("{\"error\":", 0), 0u) << reply.body;
        EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    }
    Reply get = fetch(*base + "/api/identify");
    // The path exists but not for GET, so the answer is 405 and the Allow header names the method
    // that works.
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers["allow"], "POST");
    EXPECT_EQ(get.body, "{\"error\":\"use POST\"}\n");
}

// A song's own file is streamed in the ranges a player asks for; a module,
// which browsers cannot decode, and a demo song arrive decoded as WAV.
TEST(WebAudioTest, SongsArePlayedFromTheirOwnFilesInRanges)
{
    // This test does not use the WebTest fixture, so it sets curl up for itself and pairs that
    // with the cleanup at its end.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string folder = testing_support::temporaryFolder("web-audio");
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(folder + "/catalogue", false, catalogue), RESULT_OK);
    // A file of 1,000 bytes of counting, named .mp3: sent as it is, so the
    // bytes of any range show where they came from.
    std::string counting(1000, '\0');
    // A period of 251 makes bytes less than 251 places apart differ, so a range that starts one
    // byte off is noticed. Byte 900, for example, is 900 - 3 * 251 = 147.
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = char(i % 251);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server is asked for it.
    std::ofstream(folder + "/song.mp3", std::ios::binary) << counting;
    std::vector<uint8_t> mod = testing_support::trackerModule("Square", 3);
    std::ofstream(folder + "/tune.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(mod.data()), long(mod.size()));
    // One fingerprint serves all four songs. Playing them does not involve identifying, but put
    // needs prints to store.
    std::vector<uint8_t> fingerprint
        = FingerprintCodec::encode(Fingerprinter(catalogueSettings()).landmarks(DemoSynthesiser::song(4, 12).samples));
    std::vector<int64_t> ids;
    // The order gives the indices used with audioOf: 0 is the file sent as it is, 1 the module, 2
    // a file that is never written, 3 a demo song that has no file at all.
    for (const char* source : { "song.mp3", "tune.mod", "gone.flac", "demo:4" }) {
        SongInfo song;
        // A demo source is a name, not a path, so it must stay without the folder in front.
        song.source = std::string(source).rfind("demo:", 0) == 0 ? source : folder + "/" + source;
        song.signature = std::string(FINGERPRINT_MARK) + "1";
        song.title = source;
        song.seconds = 12;
        ASSERT_EQ(catalogue->put(song, {}, fingerprint, {}), RESULT_OK);
        ids.push_back(song.id);
    }
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    ServiceConfig config;
    ServerMetrics metrics;
    WebService web(*catalogue, *identifier, config, metrics);
    ServerOptions options;
    options.threads = 2;
    options.routes = &web;
    std::unique_ptr<IdServer> server;
    ASSERT_EQ(IdServer::start(options, *identifier, *catalogue, config, server), RESULT_OK);
    auto audioOf = [&](size_t song) {
        return "http://127.0.0.1:" + std::to_string(server->port()) + "/api/songs/" + std::to_string(ids[song])
            + "/audio";
    };

    // An empty range means no Range header is sent, and an empty contentRange means none may come
    // back. from and length cut the expected body out of the counting bytes.
    struct Case {
        std::string range;
        long status;
        std::string contentRange;
        size_t from, length;
    };
    // Positions are counted from 0 and the last one is included, so 0-99 is 100 bytes and "-5" is
    // the last five, 995 to 999. An end past the file is clipped to 999, while a start at 1000 has
    // nothing to send and gives 416 with the size.
    for (const Case& c : {
             Case { "", 200, "", 0, 1000 }, Case { "bytes=0-99", 206, "bytes 0-99/1000", 0, 100 },
             Case { "bytes=990-", 206, "bytes 990-999/1000", 990, 10 },
             Case { "bytes=-5", 206, "bytes 995-999/1000", 995, 5 },
             Case { "bytes=900-5000", 206, "bytes 900-999/1000", 900, 100 },
             Case { "bytes=1000-", 416, "bytes */1000", 0, 0 }, Case { "bytes=50-10", 416, "bytes */1000", 0, 0 },
             Case { "bytes=x-y", 416, "bytes */1000", 0, 0 },
             Case { "bytes=0-1,5-9", 200, "", 0, 1000 }, // several ranges: the whole file
         }) {
        std::vector<std::string> headers;
        if (!c.range.empty())
            headers.push_back("Range: " + c.range);
        Reply reply = testing_support::httpRequest("GET", audioOf(0), "", headers);
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.headers["content-range"], c.contentRange) << c.range;
        // A refused range carries a JSON error in place of sound, so the checks of type and bytes
        // below do not apply.
        if (c.status == 416) {
            EXPECT_EQ(reply.body.rfind("{\"error\":", 0), 0u) << c.range;
            continue;
        }
        EXPECT_EQ(reply.headers["content-type"], "audio/mpeg") << c.range;
        EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
        EXPECT_EQ(reply.body, counting.substr(c.from, c.length)) << c.range;
    }

    for (size_t decoded : { size_t(1), size_t(3) }) {
        Reply whole = fetch(audioOf(decoded));
        ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 80);
        EXPECT_EQ(whole.headers["content-type"], "audio/wav");
        // The reply goes through the project's own decoder from a file, which proves that it is a
        // playable WAV and not merely labelled as one.
        std::ofstream(folder + "/decoded.wav", std::ios::binary) << whole.body;
        std::vector<float> samples;
        std::string error;
        ASSERT_EQ(AudioDecoder::decodeFile(folder + "/decoded.wav", samples, error), RESULT_OK) << error;
        EXPECT_GT(samples.size(), size_t(SAMPLE_RATE) * 5) << "seconds of music, not an empty file";
        // Ranges must work on decoded sound too. The last four bytes have to equal those of the
        // first reply, so decoding the same song again must give the same bytes.
        Reply tail = testing_support::httpRequest("GET", audioOf(decoded), "", { "Range: bytes=-4" });
        EXPECT_EQ(tail.status, 206);
        EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 4));
    }
    // The catalogue still lists this song but its file is gone. The listener gets 404 with a JSON
    // error, not an empty stream.
    Reply gone = fetch(audioOf(2));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body.rfind("{\"error\":", 0), 0u);
    EXPECT_EQ(fetch(audioOf(0) + "x").status, 404);
    EXPECT_EQ(fetch(audioOf(0), "POST").status, 405);
    // Stopped by hand, before the folder is removed and curl is cleaned up, instead of at the end
    // of the scope.
    server.reset();
    std::filesystem::remove_all(folder);
    curl_global_cleanup();
}

// Silence and near-silence are answered as heard nothing, not as a song
// outside the catalogue; music played quietly is still heard. The phone's
// reply to silence stays the plain no-match reply.
TEST_F(WebTest, ASilentRecordingIsToldApartFromAnUnknownSong)
{
    std::vector<float> outsideSong = testing_support::excerpt(DemoSynthesiser::song(31, SONG_SECONDS).samples, 4, 11);
    // Takes the samples by value, so the caller's recording stays at full level.
    auto scaled = [](std::vector<float> samples, float gain) {
        for (float& v : samples)
            v *= gain;
        return samples;
    };
    struct Case {
        const char* what;
        std::vector<float> samples;
        const char* answer;
    };
    // The levels bracket the threshold: an amplitude of 0.0003 is 20 * log10(0.0003), about -70
    // dB, and counts as nothing heard, while a gain of 0.05 lowers music by about 26 dB and must
    // still count as heard.
    const Case cases[] = {
        { "digital silence", std::vector<float>(11 * SAMPLE_RATE, 0.0f), "{\"matched\":false,\"heard\":false}\n" },
        { "hiss at -70 dB", testing_support::withNoise(std::vector<float>(11 * SAMPLE_RATE, 0.0003f), 0, 5),
          "{\"matched\":false,\"heard\":false}\n" },
        { "a song outside the catalogue, quietly", scaled(outsideSong, 0.05f), "{\"matched\":false,\"heard\":true}\n" },
    };
    for (const Case& c : cases) {
        std::string image = asText(WavImageWriter::clientImage(c.samples));
        Reply reply = fetch(*base + "/api/identify", "POST", image);
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.body, c.answer) << c.what;
    }
    std::string phone = *base + "/servlet/QuarnelId?id=1&ownerIdentifier=7";
    Reply silent = fetch(phone, "POST", asText(WavImageWriter::clientImage(cases[0].samples)));
    Reply unknown = fetch(phone, "POST", clipOf(31));
    EXPECT_EQ(silent.status, 200);
    // Compares the two replies with each other, so the test holds whatever the wording of the
    // phone's no-match reply.
    EXPECT_EQ(silent.body, unknown.body) << "the phone is told no match, as for an unknown song";
}

TEST_F(WebTest, NothingOverHttpChangesTheCatalogue)
{
    std::vector<SongInfo> before, after;
    ASSERT_EQ(catalogue->list(before), RESULT_OK);
    std::string one = "/api/songs/" + std::to_string(before.front().id);
    // Four methods on four addresses. They must be refused with 405 by the route itself, even for
    // a song that exists, so the id is taken from the catalogue's own list.
    for (const char* method : { "POST", "PUT", "DELETE", "PATCH" }) {
        for (const std::string& path : { std::string("/api/songs"), one, std::string("/api/stats"), std::string("/") })
            EXPECT_EQ(fetch(*base + path, method, "{}").status, 405) << method << " " << path;
    }
    Reply unknown = fetch(*base + "/api/remove");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "{\"error\":\"no such address\"}\n");
    EXPECT_EQ(unknown.headers["content-type"], "application/json; charset=utf-8");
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
    // The first song listed is taken to be a demo song with a square cover; the song with the wide
    // cover is addressed by its own id.
    catalogue->list(songs);
    std::string demo = "/art/" + std::to_string(songs.front().id) + ".jpg";
    std::string wide = "/art/" + std::to_string(*hostileId) + ".jpg";
    // The size bounds the longer side and the other follows: 300 x 200 at 110 gives 200 * 110 /
    // 300 = 73.3, so 73. A size of 400 leaves a 240 cover at 240, as covers are not enlarged. A
    // size of 8 and a word are refused.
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
        // Reads the dimensions out of the image that was sent, so the check does not depend on any
        // header.
        ASSERT_TRUE(CoverImage::size(std::vector<uint8_t>(reply.body.begin(), reply.body.end()), width, height));
        EXPECT_EQ(width, c.width) << c.query;
        EXPECT_EQ(height, c.height) << c.query;
    }
    // The phone's ALBUM_ART address is the plain one, at the default size.
    Reply phone = fetch(*base + "/servlet/QuarnelId?id=1&ownerIdentifier=5", "POST", clipOf(3));
    // The address in the reply is complete, with scheme and host, and is fetched just as the phone
    // would fetch it.
    std::string art = testing_support::parseReplyLikeClient(phone.body)["ALBUM_ART"];
    EXPECT_EQ(art.find('?'), std::string::npos) << art;
    int width = 0, height = 0;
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
    EXPECT_EQ(stats.body,
              "{\"songs\":5,\"seconds\":100.000,\"hours\":0.028,\"changedAt\":null,\"changedAtSeconds\":null}\n");

    // Read before the requests below, because earlier tests of the suite have already moved the
    // counters.
    std::string before = fetch(*base + "/metrics").body;
    fetch(*base + "/api/identify", "POST", clipOf(1));
    fetch(*base + "/api/identify", "POST", clipOf(33));
    fetch(*base + "/api/identify", "POST", "junk");
    fetch(*base + "/servlet/QuarnelId?id=1&ownerIdentifier=5", "POST", clipOf(4));
    fetch(*base + "/no/such/page");
    Reply reply = fetch(*base + "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"].rfind("text/plain; version=0.0.4", 0), 0u);
    const std::string& after = reply.body;
    // The growth of one metric between the two readings. Counts this small are exact in a double,
    // so comparing with EXPECT_EQ is sound.
    auto grew = [&](const std::string& name, const std::string& labels) {
        return metric(after, name, labels) - metric(before, name, labels);
    };
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/api/identify\",status=\"200\""), 2);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/api/identify\",status=\"400\""), 1);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"/servlet/QuarnelId\",status=\"200\""), 1);
    EXPECT_EQ(grew("melodex_http_requests_total", "endpoint=\"other\",status=\"404\""), 1);
    // The clips of songs 1 and 4 match, one sent to the API and one to the phone's endpoint, so
    // outcomes are counted across both. Song 33 is the no_match and "junk" the refused one.
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"match\""), 2);
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"no_match\""), 1);
    EXPECT_EQ(grew("melodex_identifications_total", "outcome=\"refused\""), 1);
    // Three and not four: the refused recording never reached identification, so it adds no time
    // to the histogram.
    EXPECT_EQ(grew("melodex_identification_seconds_count", ""), 3);
    EXPECT_EQ(metric(after, "melodex_catalogue_songs"), 5);
    EXPECT_EQ(metric(after, "melodex_catalogue_seconds"), 100);
    // Every line is a comment or a sample, buckets only ever grow, and the
    // last bucket holds every identification.
    std::istringstream lines(after);
    std::string line;
    // A name, then labels in braces if there are any, one space and a number. The label values may
    // hold anything but a double quote, which lets endpoints and "+Inf" pass.
    std::regex sample(R"(^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? [0-9.e+-]+$)");
    // Starts below zero so that a first bucket of 0 passes. Afterwards it holds the count of the
    // last bucket seen, which the check after the loop compares with the total.
    double previous = -1;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0 || std::regex_match(line, sample))
            << line;
        if (line.rfind("melodex_identification_seconds_bucket", 0) == 0) {
            double count = std::stod(line.substr(line.rfind(' ') + 1));
            EXPECT_GE(count, previous) << line;
            previous = count;
        }
    }
    EXPECT_EQ(previous, metric(after, "melodex_identification_seconds_count"));
}

// A page whose own name now points at 127.0.0.1 sends that name as its
// Host: the library, its numbers and the page are not answered for it,
// while the phone, which names the server as its user typed it, is.
TEST_F(WebTest, APageOnAnotherNameReadsNothingButThePhoneIsAnswered)
{
    // Written as raw bytes so that the Host header can differ from the address connected to.
    // Connection: close makes the server end the connection after its reply.
    auto get = [&](const std::string& path, const std::string& host) {
        return testing_support::rawExchange(
            server->port(), "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    };
    const std::string own = "127.0.0.1:" + std::to_string(server->port());
    // The list includes a path that does not exist: it must give 421 and not 404, so the host name
    // is checked before the path is looked up.
    for (const char* path : { "/api/songs", "/api/stats", "/metrics", "/", "/health", "/no/such/page" }) {
        std::string refused = get(path, "rebound.example.com:" + std::to_string(server->port()));
        EXPECT_EQ(refused.rfind("HTTP/1.1 421", 0), 0u) << path << ": " << refused.substr(0, 100);
        EXPECT_NE(refused.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << path;
        EXPECT_NE(refused.find("\r\n\r\n{\"error\":\"this service does not answer for that host name\"}\n"),
                  std::string::npos)
            << path;
        EXPECT_EQ(refused.find(HOSTILE_TITLE), std::string::npos) << path;
        // The same path under the server's own name must not be refused for its host; whether it
        // is then found does not matter here, as /no/such/page is among them.
        EXPECT_EQ(get(path, own).find("HTTP/1.1 421"), std::string::npos) << path;
    }
    // The title is looked for in its escaped form, made by the same writer the API uses, since the
    // raw title never appears in the JSON.
    EXPECT_NE(get("/api/songs", "localhost").find(JsonWriter::quote(HOSTILE_TITLE)), std::string::npos);

    std::string clip = clipOf(2);
    std::string phone = testing_support::rawExchange(
        server->port(),
        "POST /servlet/QuarnelId?id=1003&ownerIdentifier=7 HTTP/1.1\r\nHost: melodex.home.example\r\n"
        "Content-Length: "
            + std::to_string(clip.size()) + "\r\nConnection: close\r\n\r\n" + clip);
    ASSERT_EQ(phone.rfind("HTTP/1.1 200", 0), 0u) << phone.substr(0, 100);
    // The reply is raw, so the headers are cut off first: the body starts 4 bytes after the blank
    // line is found, past its \r\n\r\n.
    std::map<std::string, std::string> values
        = testing_support::parseReplyLikeClient(phone.substr(phone.find("\r\n\r\n") + 4));
    EXPECT_EQ(values["TRACK_TITLE"], DemoSynthesiser::song(2, 1).title);
    // The cover's address is built from the Host the phone sent, so it works from where the phone
    // is. Scheme and host are then cut off to leave the path, and the cover must be served under
    // that name as well.
    ASSERT_EQ(values["ALBUM_ART"].rfind("http://melodex.home.example/art/", 0), 0u) << values["ALBUM_ART"];
    std::string art
        = get(values["ALBUM_ART"].substr(std::strlen("http://melodex.home.example")), "melodex.home.example");
    EXPECT_EQ(art.rfind("HTTP/1.1 200", 0), 0u) << art.substr(0, 100);
}

// Each song asked for is counted under one endpoint: the metrics do not grow
// a series for every id a client tries.
TEST_F(WebTest, MetricsCountEverySongAskedForUnderOneEndpoint)
{
    // Adds 1 for a line that starts with the metric's name and an opening brace, which leaves out
    // the HELP and TYPE lines. It counts series, not requests.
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
    // Ids that exist and ids that do not, one with leading zeros. All four must add to the one
    // "{id}" endpoint: its total grows by 4 while the number of series stays the same.
    for (const char* id : { "2", "3", "987655", "000123" })
        fetch(*base + "/api/songs/" + id);
    const std::string after = fetch(*base + "/metrics").body;
    EXPECT_EQ(seriesOf(after), seriesOf(before)) << after;
    EXPECT_EQ(metric(after, "melodex_http_requests_total", "endpoint=\"/api/songs/{id}\"")
                  - metric(before, "melodex_http_requests_total", "endpoint=\"/api/songs/{id}\""),
              4);
}

// /health follows the catalogue's store: 503 while it fails, ready again
// once it answers. A store that cannot count its songs (a cluster, whose
// health every query checks instead) is ready.
TEST(WebServiceTest, HealthFollowsTheStoreAndRecovers)
{
    // A stub whose stats result can be set, with an empty identifier. The service is asked
    // directly, so no server or network is involved.
    StubCatalogue catalogue;
    Identifier identifier;
    ServiceConfig config;
    ServerMetrics metrics;
    WebService web(catalogue, identifier, config, metrics);
    // The steps run in order against the same service, so a failure followed by success shows that
    // an error is not remembered. A busy store counts as not answering, too.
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
    // Another source and title with the very samples of demo song 2, so the pair shares its whole
    // fingerprint and is reported with a share of 1.000.
    SongInfo copy;
    copy.source = "/music/copy of the second.flac";
    copy.signature = FINGERPRINT_MARK + std::string("1");
    copy.title = "A Copy";
    copy.seconds = SONG_SECONDS;
    StoredPrints prints
        = StoredPrints::of(Fingerprinter(catalogueSettings()), DemoSynthesiser::song(2, SONG_SECONDS).samples);
    ASSERT_EQ(catalogue->put(copy, {}, prints.landmarks, prints.frameBits), RESULT_OK);
    ASSERT_EQ(catalogue->commitIndex(true), RESULT_OK);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    ServiceConfig config;
    ServerMetrics metrics;
    WebService web(*catalogue, *identifier, config, metrics);
    // The first question starts the search and is answered at once with 202, without waiting for
    // the result.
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
    // The body must be the same to the last byte: the result is kept and not looked for again
    // while the catalogue's state has not changed.
    EXPECT_EQ(web.answer({ "GET", "/api/duplicates", {}, "" }).body, answer.body) << "kept for the same state";
    std::filesystem::remove_all(folder);
}

// The program itself serves the page, its health and its metrics beside the
// phone's endpoint.
TEST(WebProgramTest, ServeOffersThePageHealthAndMetrics)
{
    std::string folder = testing_support::temporaryFolder("web-program");
    // The demo command has to finish first, as it makes the catalogue that serve then opens.
    ASSERT_EQ(testing_support::runProgram({ "demo", "--catalogue", folder, "--songs", "2", "--seconds", "12" }).status,
              0);
    // Port 0 lets the system choose a free one, so runs beside each other do not collide. The
    // number chosen is read from the line the program prints once it listens.
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", folder, "--listen", "127.0.0.1:0" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(serve.errText, port, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    std::string base = "http://127.0.0.1:" + port[1].str();
    Reply page = fetch(base + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("ID song!"), std::string::npos);
    EXPECT_EQ(fetch(base + "/health").body, "ready\n");
    std::string clip
        = asText(WavImageWriter::clientImage(testing_support::excerpt(DemoSynthesiser::song(2, 12).samples, 0.5, 11)));
    EXPECT_EQ(fetch(base + "/servlet/QuarnelId?id=1&ownerIdentifier=7", "POST", clip).status, 200);
    std::string metrics = fetch(base + "/metrics").body;
    EXPECT_EQ(metric(metrics, "melodex_catalogue_songs"), 2);
    // Exact counts are right here, unlike in the shared suite: the process is new and this test
    // sent its one recording.
    EXPECT_EQ(metric(metrics, "melodex_http_requests_total", "endpoint=\"/servlet/QuarnelId\",status=\"200\""), 1);
    EXPECT_EQ(metric(metrics, "melodex_identifications_total", "outcome=\"match\""), 1);
    // SIGTERM must lead to an orderly end with status 0, and waiting for that end keeps the folder
    // in place until the program has let go of it.
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
    std::filesystem::remove_all(folder);
}

// The limits a proxy in front or a name on the LAN needs are settings of serve.
TEST(WebProgramTest, ServeTakesTheShareOfAnAddressAndItsOwnNames)
{
    std::string folder = testing_support::temporaryFolder("web-limits");
    ASSERT_EQ(testing_support::runProgram({ "demo", "--catalogue", folder, "--songs", "1", "--seconds", "12" }).status,
              0);
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", folder, "--listen", "127.0.0.1:0", "--per-address",
                                          "1", "--allowed-hosts", "melodex.lan,music.home.example" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(serve.errText, found, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    uint16_t port = uint16_t(std::stoi(found[1].str()));
    // Each from an address of its own: the server may not yet have let go
    // of the previous connection when the next comes.
    auto stats = [&](const std::string& host, const char* from) {
        std::string answer = testing_support::rawExchange(
            port, "GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n", from);
        return answer.substr(0, 12);
    };
    // The port in the Host header is not the server's own, yet the request is answered: an allowed
    // name is compared without its port.
    EXPECT_EQ(stats("melodex.lan:8080", "127.0.0.2"), "HTTP/1.1 200");
    EXPECT_EQ(stats("music.home.example", "127.0.0.4"), "HTTP/1.1 200");
    EXPECT_EQ(stats("other.example", "127.0.0.5"), "HTTP/1.1 421");
    // One connection answered and kept open from 127.0.0.3 is all that
    // address may hold.
    int held = testing_support::connectFrom("127.0.0.3", port);
    ASSERT_GE(held, 0);
    // Without a Connection: close header HTTP/1.1 keeps the connection open after the reply, which
    // is what uses up this address's share of one.
    std::string ask = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error to check; otherwise
    // SIGPIPE would end the whole test program.
    ASSERT_EQ(send(held, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    std::string first;
    char buffer[512];
    // A reply can arrive in several pieces, so they are gathered until the body is seen. A closed
    // connection or an error makes recv return 0 or less and ends the loop, and the check below
    // then fails with what did arrive.
    for (ssize_t n = 0; first.find("ready\n") == std::string::npos && (n = recv(held, buffer, sizeof buffer, 0)) > 0;)
        first.append(buffer, size_t(n));
    ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
    // Must come while held is still open. The refusal is 503 although the path and host are fine,
    // because the address already has its one connection.
    std::string second = testing_support::rawExchange(
        port, "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "127.0.0.3");
    EXPECT_EQ(second.rfind("HTTP/1.1 503", 0), 0u) << second.substr(0, 100);
    close(held);
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace idserver
