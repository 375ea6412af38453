// The catalogue on a real Redis Cluster, started here on loopback ports
// (three masters, three replicas) and removed afterwards: the same answers
// as the folder catalogue, serving through a failover, and a song whose
// indexer died half-way.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "SearchCases.h"
#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/Fingerprinter.h"
#include "match/Identifier.h"
#include "server/WavImageReader.h"
#include "server/WavImageWriter.h"
#include "store/RedisCatalogue.h"
#include "support/LoopbackHttp.h"

namespace idserver {
namespace {

constexpr int SONGS = 6;
constexpr const char* SECONDS = "20";

class RedisClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testing_support::temporaryFolder("redis");
        // Ports of our own: each test process starts its own cluster. A node
        // also listens on its port + 10000; both stay below the range the
        // system hands out to outgoing connections (32768 up). Should a port
        // be taken all the same, the next range is tried.
        // Ranges are drawn at random: test processes of other sessions on
        // this machine may have the same process ids.
        std::vector<std::string> create;
        std::random_device random;
        for (int attempt = 0; attempt < 3 && create.empty(); ++attempt) {
            base = 12000 + int(random() % 800) * 12;
            create = startNodes();
        }
        ASSERT_FALSE(create.empty()) << "no free ports for the cluster";
        create.insert(create.end(), { "--cluster-replicas", "1", "--cluster-yes" });
        testing_support::ProgramOptions cliOptions;
        if (!password.empty())
            cliOptions.environment = { "REDISCLI_AUTH=" + password };
        testing_support::RunningProgram cli = testing_support::startCommand(create, cliOptions);
        testing_support::ProgramResult made = testing_support::finishProgram(cli);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        location = "redis://127.0.0.1:" + std::to_string(base) + ",127.0.0.1:" + std::to_string(base + 1);
    }
    // Six nodes on base..base+5; the command that makes them a cluster, or
    // nothing (and no node left running) when one does not start.
    std::vector<std::string> startNodes()
    {
        std::vector<std::string> create = { "redis-cli", "--cluster", "create" };
        for (int i = 0; i < 6; ++i) {
            std::string port = std::to_string(base + i);
            std::string dir = folder + "/" + port;
            std::filesystem::create_directories(dir);
            std::vector<std::string> server = { "redis-server",
                                                "--port",
                                                port,
                                                "--bind",
                                                "127.0.0.1",
                                                "--dir",
                                                dir,
                                                "--cluster-enabled",
                                                "yes",
                                                "--cluster-node-timeout",
                                                "1000",
                                                "--save",
                                                "",
                                                "--appendonly",
                                                "no" };
            if (!password.empty())
                server.insert(server.end(), { "--requirepass", password, "--masterauth", password });
            nodes.push_back(testing_support::startCommand(server));
            if (!testing_support::waitForOutput(nodes.back(), "Ready to accept connections")) {
                stopNodes();
                return {};
            }
            create.push_back("127.0.0.1:" + port);
        }
        return create;
    }
    void stopNodes()
    {
        for (testing_support::RunningProgram& node : nodes) {
            kill(node.pid, SIGKILL);
            testing_support::finishProgram(node);
        }
        nodes.clear();
    }
    void TearDown() override
    {
        stopNodes();
        std::filesystem::remove_all(folder);
    }

    // The demo catalogue in the cluster (and its clips in `clips`).
    void demoOnCluster(int songs = SONGS)
    {
        testing_support::ProgramResult demo
            = testing_support::runProgram({ "demo", "--catalogue", location, "--songs", std::to_string(songs),
                                            "--seconds", SECONDS, "--clips", clips() });
        ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
    }
    std::string clips() const { return folder + "/clips"; }
    std::string clip(int seed) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/clip-%02d.wav", seed);
        return clips() + name;
    }
    // The catalogue entry of demo song `seed`, as `list` gives it.
    SongInfo demoSong(Catalogue& catalogue, int seed) const
    {
        std::vector<SongInfo> songs;
        EXPECT_EQ(catalogue.list(songs), RESULT_OK);
        const std::string source = "demo:" + std::to_string(seed);
        auto song = std::find_if(songs.begin(), songs.end(), [&](const SongInfo& s) { return s.source == source; });
        return song == songs.end() ? SongInfo {} : *song;
    }
    // Waits until every write so far has reached the replicas of each
    // master (WAIT), so that a replica can take over from a master we kill.
    void waitForReplicas()
    {
        for (int port : masters()) {
            testing_support::RunningProgram cli
                = testing_support::startCommand({ "redis-cli", "-p", std::to_string(port), "WAIT", "1", "20000" });
            EXPECT_EQ(testing_support::finishProgram(cli).out, "1\n") << "replica of " << port;
        }
    }
    // The ports of the nodes that are masters now.
    std::vector<int> masters()
    {
        std::vector<int> ports;
        testing_support::RunningProgram cli
            = testing_support::startCommand({ "redis-cli", "-p", std::to_string(base), "cluster", "nodes" });
        testing_support::ProgramResult nodesInfo = testing_support::finishProgram(cli);
        std::istringstream lines(nodesInfo.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(":(\\d+)@\\d+ (myself,)?master ")))
                ports.push_back(std::stoi(m[1]));
        }
        return ports;
    }

    std::string folder, location;
    std::string password; // the nodes' password, when a test sets one
    int base = 0;
    std::vector<testing_support::RunningProgram> nodes;
};

// The song as an ordinary WAV file at `path`, its folder made as needed.
void writeSong(const std::string& path, const DemoSong& song)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<uint8_t> wav = WavImageWriter::pcmWav(song.samples, SAMPLE_RATE, 1);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
}

// An identify line without the song id, which differs between catalogues.
std::string withoutId(const std::string& line)
{
    return std::regex_replace(line, std::regex("id \\d+, "), "");
}

// The list without ids, sorted: source and details of every song.
std::vector<std::string> listed(const std::string& catalogue)
{
    testing_support::ProgramResult list = testing_support::runProgram({ "list", "--catalogue", catalogue });
    std::vector<std::string> lines;
    std::istringstream in(list.out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line.substr(line.find('\t') + 1));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The phone's request to a server on 127.0.0.1; the status and the title.
std::pair<int, std::string> ask(uint16_t port, const std::string& clipPath)
{
    std::ifstream in(clipPath, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing_support::RawReply reply = testing_support::postRecording(port, body, "5");
    return { reply.status, testing_support::parseReplyLikeClient(reply.body)["TRACK_TITLE"] };
}

// A serve process on the catalogue; its port once it listens.
uint16_t startServe(const std::string& catalogue, testing_support::RunningProgram& serve)
{
    serve = testing_support::startProgram(
        { "serve", "--catalogue", catalogue, "--listen", "127.0.0.1:0", "--threads", "4" });
    if (!testing_support::waitForError(serve, "listening on"))
        return 0;
    std::smatch m;
    std::regex_search(serve.errText, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
    return uint16_t(std::stoi(m[1]));
}

void stopServe(testing_support::RunningProgram& serve)
{
    kill(serve.pid, SIGTERM);
    testing_support::finishProgram(serve);
}

TEST_F(RedisClusterTest, TheDemoCopiedOntoTheClusterAnswersAsTheFolderDoes)
{
    // The demo in a folder, copied onto the cluster without decoding again.
    std::string sqlite = folder + "/sqlite";
    testing_support::ProgramResult demo = testing_support::runProgram(
        { "demo", "--catalogue", sqlite, "--songs", std::to_string(SONGS), "--seconds", SECONDS, "--clips", clips() });
    ASSERT_EQ(demo.status, 0) << demo.err;
    testing_support::ProgramResult copy
        = testing_support::runProgram({ "index", "--catalogue", location, "--from", sqlite });
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.out.find(std::to_string(SONGS) + " indexed"), std::string::npos) << copy.out;
    EXPECT_EQ(listed(location), listed(sqlite));
    ASSERT_EQ(listed(location).size(), size_t(SONGS) + 1) << "the songs and the count";

    std::vector<std::string> titles(SONGS + 1);
    for (int seed = 1; seed <= SONGS; ++seed) {
        testing_support::ProgramResult fromCluster
            = testing_support::runProgram({ "identify", "--catalogue", location, clip(seed) });
        testing_support::ProgramResult fromFolder
            = testing_support::runProgram({ "identify", "--catalogue", sqlite, clip(seed) });
        EXPECT_EQ(fromCluster.status, 0) << fromCluster.err;
        EXPECT_EQ(withoutId(fromCluster.out), withoutId(fromFolder.out)) << "song, score, offset and speed";
        titles[size_t(seed)] = DemoSynthesiser::song(uint32_t(seed), 1).title;
        EXPECT_NE(fromCluster.out.find(titles[size_t(seed)]), std::string::npos) << fromCluster.out;
    }

    // Two serve processes on the same cluster, asked in turn and at once.
    testing_support::RunningProgram first, second;
    uint16_t ports[2] = { startServe(location, first), startServe(location, second) };
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);
    std::vector<std::thread> clients;
    std::vector<std::pair<int, std::string>> answers(2 * SONGS);
    for (int i = 0; i < 2 * SONGS; ++i)
        clients.emplace_back([&, i] { answers[size_t(i)] = ask(ports[i % 2], clip(i / 2 + 1)); });
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < 2 * SONGS; ++i) {
        EXPECT_EQ(answers[size_t(i)].first, 200) << i;
        EXPECT_EQ(answers[size_t(i)].second, titles[size_t(i / 2 + 1)]) << i;
    }
    stopServe(first);
    stopServe(second);
}

// Calls `visit` with each page of the keys matching `pattern` on the masters.
bool scanKeys(RedisCluster& cluster, const std::string& pattern,
              const std::function<bool(const redisReply& keys)>& visit)
{
    for (const std::string& master : cluster.masters()) {
        std::string cursor = "0";
        do {
            RedisReply page;
            if (cluster.commandOn(master, { "SCAN", cursor, "MATCH", pattern, "COUNT", "1000" }, page) != RESULT_OK
                || !visit(*page->element[1]))
                return false;
            cursor = std::string(page->element[0]->str, page->element[0]->len);
        } while (cursor != "0");
    }
    return true;
}

// The number of postings each song has in the cluster, read key by key.
std::map<uint32_t, int> postingsBySong(RedisCluster& cluster, const std::string& pattern = "mx:p:*")
{
    std::map<uint32_t, int> counts;
    bool read = scanKeys(cluster, pattern, [&](const redisReply& keys) {
        std::vector<std::vector<std::string>> reads;
        for (size_t i = 0; i < keys.elements; ++i)
            reads.push_back({ "GET", keys.element[i]->str });
        std::vector<RedisReply> values;
        if (cluster.pipeline(reads, values) != RESULT_OK)
            return false;
        for (const RedisReply& value : values) {
            for (size_t i = 0; i + 8 <= value->len; i += 8) {
                uint32_t song = 0;
                std::memcpy(&song, value->str + i, 4); // little-endian, as stored
                ++counts[song];
            }
        }
        return true;
    });
    return read ? counts : std::map<uint32_t, int> {};
}

// How many keys match `pattern` on the masters.
size_t countKeys(RedisCluster& cluster, const std::string& pattern)
{
    size_t count = 0;
    scanKeys(cluster, pattern, [&](const redisReply& keys) {
        count += keys.elements;
        return true;
    });
    return count;
}

// The cluster is searched as a folder is (the same table of songs and
// queries), from a list of its songs made for many searches.
TEST_F(RedisClusterTest, TheClusterIsSearchedAsAFolderIs)
{
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
    std::vector<uint8_t> fingerprint
        = FingerprintCodec::encode(Fingerprinter(catalogueSettings()).landmarks(DemoSynthesiser::song(1, 12).samples));
    int n = 0;
    for (const testing_support::SearchSong& song : testing_support::SEARCH_SONGS) {
        SongInfo info;
        info.source = "/music/" + std::to_string(n++);
        info.signature = std::string(FINGERPRINT_MARK) + "1";
        info.title = song.title;
        info.artist = song.artist;
        info.album = song.album;
        ASSERT_EQ(catalogue->put(info, {}, fingerprint, {}), RESULT_OK);
    }
    for (const testing_support::SearchCase& c : testing_support::SEARCH_CASES)
        EXPECT_EQ(testing_support::searchedTitles(*catalogue, c.query), c.titles) << "query '" << c.query << "'";
    SongPage page;
    ASSERT_EQ(catalogue->search({ "track", 1, 1 }, page), RESULT_OK);
    EXPECT_EQ(page.total, 3);
    ASSERT_EQ(page.songs.size(), 1u);
    EXPECT_EQ(page.songs[0].title, "Track 4");
}

// A cluster written when missing tags were stored as words has them emptied
// the next time a command opens it for writing, once, with a line saying so.
TEST_F(RedisClusterTest, PlaceholderTagsOfAnOlderClusterAreStoredEmptyOnce)
{
    {
        std::unique_ptr<Catalogue> catalogue;
        ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
        std::vector<uint8_t> fingerprint = FingerprintCodec::encode(
            Fingerprinter(catalogueSettings()).landmarks(DemoSynthesiser::song(1, 12).samples));
        for (const char* title : { "Untagged", "No Album" }) {
            SongInfo song;
            song.source = std::string("/music/") + title;
            song.signature = std::string(FINGERPRINT_MARK) + "1";
            song.title = title;
            song.artist = std::string(title) == "Untagged" ? "Unknown artist" : "Known Band";
            song.album = "Unknown album";
            ASSERT_EQ(catalogue->put(song, {}, fingerprint, {}), RESULT_OK);
        }
    }
    // As a cluster of an earlier version would be: the words, and no mark.
    testing_support::RunningProgram cli = testing_support::startCommand(
        { "redis-cli", "-c", "-p", std::to_string(base), "DEL", "mx:emptytags{mx:nextid}" });
    ASSERT_EQ(testing_support::finishProgram(cli).out, "1\n");
    std::string empty = folder + "/nothing-new";
    std::filesystem::create_directories(empty);
    const std::string said = "1 songs' \"Unknown artist\" and 2 songs' \"Unknown album\" now stored empty";
    testing_support::ProgramResult first = testing_support::runProgram({ "index", "--catalogue", location, empty });
    EXPECT_NE(first.err.find(said), std::string::npos) << first.err;
    testing_support::ProgramResult again = testing_support::runProgram({ "index", "--catalogue", location, empty });
    EXPECT_EQ(again.err.find("now stored empty"), std::string::npos) << "emptied once: " << again.err;
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, true, catalogue), RESULT_OK);
    std::vector<SongInfo> songs;
    ASSERT_EQ(catalogue->list(songs), RESULT_OK);
    ASSERT_EQ(songs.size(), 2u);
    for (const SongInfo& song : songs) {
        EXPECT_EQ(song.artist, song.title == "Untagged" ? "" : "Known Band") << song.title;
        EXPECT_EQ(song.album, "") << song.title;
    }
}

TEST_F(RedisClusterTest, ACatalogueFiledByTripletsAnswersEveryDemoClipAndKeepsThatChoice)
{
    // An indexer that opened the empty cluster before the choice files by pair.
    std::unique_ptr<Catalogue> early;
    ASSERT_EQ(Catalogue::open(location, false, early), RESULT_OK);
    testing_support::ProgramResult demo
        = testing_support::runProgram({ "demo", "--catalogue", location, "--keys", "triplets", "--songs",
                                        std::to_string(SONGS), "--seconds", SECONDS, "--clips", clips() });
    ASSERT_EQ(demo.status, 0) << demo.err;
    for (int seed = 1; seed <= SONGS; ++seed) {
        testing_support::ProgramResult found
            = testing_support::runProgram({ "identify", "--catalogue", location, clip(seed) });
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_NE(found.out.find(DemoSynthesiser::song(uint32_t(seed), 1).title), std::string::npos) << found.out;
    }
    std::unique_ptr<RedisCluster> cluster;
    ASSERT_EQ(RedisCluster::connect({ "127.0.0.1:" + std::to_string(base) }, {}, cluster), RESULT_OK);
    EXPECT_GT(countKeys(*cluster, "mx:t:*"), 0u);
    EXPECT_EQ(countKeys(*cluster, "mx:p:*"), 0u) << "no pair keys";

    // The choice stays with the cluster: later runs file the same way
    // without being told, and the other way is refused.
    std::string more = folder + "/more";
    DemoSong song = DemoSynthesiser::song(900, 20);
    writeSong(more + "/extra.wav", song);
    testing_support::ProgramResult index = testing_support::runProgram({ "index", "--catalogue", location, more });
    EXPECT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(countKeys(*cluster, "mx:p:*"), 0u) << "the later song is filed by triplets too";
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, true, catalogue), RESULT_OK);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    Identification found = identifier->identify(testing_support::excerpt(song.samples, 5, 11));
    EXPECT_TRUE(found.matched) << found.score << " " << found.confirmed << " " << found.confirmation;
    EXPECT_EQ(found.song.source, more + "/extra.wav");
    testing_support::ProgramResult refused
        = testing_support::runProgram({ "index", "--catalogue", location, "--keys", "pairs", more });
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("the cluster's songs are filed under triplets; --keys pairs needs an empty cluster"),
              std::string::npos)
        << refused.err;
    // That early indexer gets no id now, so none of its pairs is written.
    SongInfo late;
    late.source = "late.wav";
    late.signature = std::string(FINGERPRINT_MARK) + "late";
    EXPECT_EQ(
        early->put(late, {}, FingerprintCodec::encode(Fingerprinter(catalogueSettings()).landmarks(song.samples)), {}),
        RESULT_IO_ERROR);
    EXPECT_EQ(countKeys(*cluster, "mx:p:*"), 0u);

    // Removing a song and compacting drop its triplets, and only its.
    std::map<uint32_t, int> before = postingsBySong(*cluster, "mx:t:*");
    ASSERT_EQ(before.size(), size_t(SONGS) + 1);
    int64_t removed = found.song.id;
    EXPECT_EQ(testing_support::runProgram({ "remove", "--catalogue", location, std::to_string(removed) }).status, 0);
    testing_support::ProgramResult compact = testing_support::runProgram({ "compact", "--catalogue", location });
    EXPECT_EQ(compact.status, 0) << compact.err;
    std::map<uint32_t, int> after = postingsBySong(*cluster, "mx:t:*");
    before.erase(uint32_t(removed));
    EXPECT_EQ(after, before);

    testing_support::ProgramResult folderRefused = testing_support::runProgram(
        { "demo", "--catalogue", folder + "/sqlite", "--keys", "triplets", "--songs", "1" });
    EXPECT_EQ(folderRefused.status, 2);
    EXPECT_NE(folderRefused.err.find("--keys triplets needs a cluster catalogue"), std::string::npos)
        << folderRefused.err;
}

TEST_F(RedisClusterTest, AMasterKilledWhileQueriesRunFailsOverAndServeCarriesOn)
{
    demoOnCluster();
    testing_support::RunningProgram serve;
    uint16_t port = startServe(location, serve);
    ASSERT_NE(port, 0);
    waitForReplicas();
    std::vector<int> ports = masters();
    ASSERT_EQ(ports.size(), 3u);
    int master = ports[0];
    // Queries from a client thread, before, during and after the failover.
    std::atomic<bool> killed { false };
    int wrong = 0, unavailable = 0, rightAfterKill = 0, asked = 0;
    // (A bound, so that a cluster that never recovers fails the test, not its time-out.)
    for (; asked < 200 && rightAfterKill < 2 * SONGS; ++asked) {
        if (asked == 5) {
            kill(nodes[size_t(master - base)].pid, SIGKILL);
            killed = true;
        }
        int seed = asked % SONGS + 1;
        auto [status, title] = ask(port, clip(seed));
        if (status == 200 && title != DemoSynthesiser::song(uint32_t(seed), 1).title)
            ++wrong;
        if (status == 503)
            ++unavailable;
        // Every song right again, in a row, after the kill.
        rightAfterKill = killed && status == 200 && wrong == 0 ? rightAfterKill + 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << "a reply during the failover is an error, never a wrong song";
    EXPECT_EQ(rightAfterKill, 2 * SONGS) << "after " << asked << " requests, " << unavailable << " answered 503";
    EXPECT_EQ(listed(location).size(), size_t(SONGS) + 1) << "every song listed after the failover";
    stopServe(serve);
}

TEST_F(RedisClusterTest, ASongWhoseIndexerDiedHalfWayIsNeverAnsweredUntilIndexedAgain)
{
    demoOnCluster(SONGS + 1);
    // What a killed indexer leaves of song SONGS + 2: a fresh id and all of
    // its postings, but no details, and its source pointing nowhere.
    const uint32_t seed = SONGS + 2;
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
    auto& cluster = static_cast<RedisCatalogue&>(*catalogue);
    DemoSong song = DemoSynthesiser::song(seed, std::atof(SECONDS));
    Fingerprinter fingerprinter(catalogueSettings());
    int64_t id = 0;
    ASSERT_EQ(cluster.newSongId(id), RESULT_OK);
    ASSERT_EQ(cluster.writePostings(id, fingerprinter.landmarks(song.samples)), RESULT_OK);

    std::vector<float> clip = testing_support::excerpt(song.samples, 5, 11);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    Identification before = identifier->identify(clip);
    EXPECT_FALSE(before.failed);
    EXPECT_FALSE(before.matched && before.song.title == song.title) << "answered with a half-stored song";
    EXPECT_EQ(catalogue->signatureOf("demo:" + std::to_string(seed)), "");

    // Indexing again stores it whole, under a new id.
    testing_support::ProgramResult again = testing_support::runProgram(
        { "demo", "--catalogue", location, "--songs", std::to_string(seed), "--seconds", SECONDS });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("1 indexed"), std::string::npos) << again.out;
    Identification after = identifier->identify(clip);
    EXPECT_TRUE(after.matched);
    EXPECT_EQ(after.song.title, song.title);
    EXPECT_NE(after.song.id, id);
    EXPECT_EQ(listed(location).size(), size_t(seed) + 1);
}

// What an earlier version stored cannot be matched or checked by today's
// queries: a signature without today's mark, or a song without its peaks.
// Such a song is never answered, and indexing again stores it whole.
TEST_F(RedisClusterTest, ASongStoredByAnEarlierVersionIsNotAnsweredUntilIndexedAgain)
{
    demoOnCluster();
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
    struct Case {
        int seed;
        std::vector<std::vector<std::string>> commands; // {command..., its reply}
        std::string said;
    };
    const std::string signature = catalogue->signatureOf("demo:2");
    ASSERT_EQ(signature.rfind(FINGERPRINT_MARK, 0), 0u);
    const std::string song2 = std::to_string(demoSong(*catalogue, 2).id);
    const std::string song3 = std::to_string(demoSong(*catalogue, 3).id);
    const Case cases[] = {
        { 2,
          { { "HSET", "mx:s:{" + song2 + "}", "signature", signature.substr(std::strlen(FINGERPRINT_MARK)), "0" } },
          "fingerprinted by an earlier version (index it again): demo:2" },
        { 3,
          { { "HDEL", "mx:s:{" + song3 + "}", "peaks", "1" }, { "DEL", "mx:k:{" + song3 + "}", "1" } },
          "song " + song3 + " has no stored peaks and is left out (index it again)" },
    };
    for (const Case& c : cases) {
        for (std::vector<std::string> command : c.commands) {
            std::string reply = command.back() + "\n";
            command.pop_back();
            command.insert(command.begin(), { "redis-cli", "-c", "-p", std::to_string(base) });
            testing_support::RunningProgram cli = testing_support::startCommand(command);
            ASSERT_EQ(testing_support::finishProgram(cli).out, reply) << command[4];
        }
        testing_support::ProgramResult outdated
            = testing_support::runProgram({ "identify", "--catalogue", location, clip(c.seed) });
        EXPECT_EQ(outdated.out.find("match: "), std::string::npos) << outdated.out;
        EXPECT_NE(outdated.err.find(c.said), std::string::npos) << outdated.err;
    }

    testing_support::ProgramResult again = testing_support::runProgram(
        { "demo", "--catalogue", location, "--songs", std::to_string(SONGS), "--seconds", SECONDS });
    EXPECT_NE(again.out.find("2 indexed"), std::string::npos) << again.out << again.err;
    for (const Case& c : cases) {
        testing_support::ProgramResult current
            = testing_support::runProgram({ "identify", "--catalogue", location, clip(c.seed) });
        EXPECT_EQ(current.status, 0) << current.err;
        EXPECT_NE(current.out.find(DemoSynthesiser::song(uint32_t(c.seed), 1).title), std::string::npos) << current.out;
    }
}

TEST_F(RedisClusterTest, AnIndexerKilledWhileItWritesASongLeavesNothingAnswered)
{
    // One long song, so that writing its postings takes a while; the indexer
    // is killed as soon as the first of them are in the cluster.
    std::string music = folder + "/long";
    DemoSong song = DemoSynthesiser::song(31, 300);
    writeSong(music + "/long.wav", song);
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
    RedisCluster& cluster = static_cast<RedisCatalogue&>(*catalogue).cluster();
    auto keysInCluster = [&] {
        long long keys = 0;
        for (const std::string& master : cluster.masters()) {
            RedisReply reply;
            if (cluster.commandOn(master, { "DBSIZE" }, reply) == RESULT_OK)
                keys += reply->integer;
        }
        return keys;
    };
    testing_support::RunningProgram indexer
        = testing_support::startProgram({ "index", "--catalogue", location, music });
    // Waits for the id counter and the first postings, or for the indexer's
    // end (looked at without reaping it).
    auto running = [&] {
        siginfo_t info {};
        return waitid(P_PID, id_t(indexer.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    long long seen = 0;
    while (seen < 2 && running())
        seen = keysInCluster();
    kill(indexer.pid, SIGKILL);
    testing_support::ProgramResult killed = testing_support::finishProgram(indexer);
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_GE(seen, 2) << "the indexer wrote nothing";
    EXPECT_EQ(listed(location).size(), 1u) << "no song listed, only the count";

    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    std::vector<float> clip = testing_support::excerpt(song.samples, 150, 11);
    Identification before = identifier->identify(clip);
    EXPECT_FALSE(before.failed);
    EXPECT_FALSE(before.matched) << "answered with " << before.song.title;

    testing_support::ProgramResult again = testing_support::runProgram({ "index", "--catalogue", location, music });
    EXPECT_EQ(again.status, 0) << again.err;
    Identification after = identifier->identify(clip);
    EXPECT_TRUE(after.matched);
    EXPECT_EQ(after.song.source, music + "/long.wav");
    EXPECT_EQ(listed(location).size(), 2u);
}

TEST_F(RedisClusterTest, CompactionDropsWhatReplacedRemovedAndDeadSongsLeftAndAnswersStayTheSame)
{
    demoOnCluster();
    std::unique_ptr<Catalogue> catalogue;
    ASSERT_EQ(Catalogue::open(location, false, catalogue), RESULT_OK);
    auto& redis = static_cast<RedisCatalogue&>(*catalogue);
    std::vector<SongInfo> songs;
    ASSERT_EQ(catalogue->list(songs), RESULT_OK);
    ASSERT_EQ(songs.size(), size_t(SONGS));
    Fingerprinter fingerprinter(catalogueSettings());
    auto landmarksOf = [&](uint32_t seed) {
        return fingerprinter.landmarks(DemoSynthesiser::song(seed, std::atof(SECONDS)).samples);
    };
    // Song 3 replaced (its source changed), song 5 removed: their old ids are dead.
    auto bySource = [&](const std::string& source) {
        return *std::find_if(songs.begin(), songs.end(), [&](const SongInfo& s) { return s.source == source; });
    };
    SongInfo replaced = bySource("demo:3");
    const int64_t oldId = replaced.id, removedId = bySource("demo:5").id;
    replaced.signature += "-changed";
    StoredPrints third = StoredPrints::of(fingerprinter, DemoSynthesiser::song(3, std::atof(SECONDS)).samples);
    ASSERT_EQ(catalogue->put(replaced, {}, third.landmarks, third.frameBits), RESULT_OK);
    ASSERT_EQ(catalogue->remove(removedId), RESULT_OK);
    // One song being written now, which must keep its postings, and one whose
    // indexer died an hour and more ago (its record made old by hand).
    int64_t writing = 0, diedLongAgo = 0;
    ASSERT_EQ(redis.newSongId(writing), RESULT_OK);
    ASSERT_EQ(redis.writePostings(writing, landmarksOf(SONGS + 1)), RESULT_OK);
    ASSERT_EQ(redis.newSongId(diedLongAgo), RESULT_OK);
    ASSERT_EQ(redis.writePostings(diedLongAgo, landmarksOf(SONGS + 2)), RESULT_OK);
    RedisReply aged;
    ASSERT_EQ(redis.cluster().command({ "ZADD", "mx:writing{mx:nextid}", "0", std::to_string(diedLongAgo) }, aged),
              RESULT_OK);

    std::map<uint32_t, int> before = postingsBySong(redis.cluster());
    ASSERT_GT(before[uint32_t(oldId)], 0);
    ASSERT_GT(before[uint32_t(removedId)], 0);
    ASSERT_GT(before[uint32_t(diedLongAgo)], 0);
    std::unique_ptr<Identifier> identifier;
    ASSERT_EQ(Identifier::load(*catalogue, identifier), RESULT_OK);
    std::vector<std::vector<float>> recordings;
    std::vector<Identification> answers;
    for (int seed = 1; seed <= SONGS; ++seed) {
        std::ifstream in(clip(seed), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        recordings.emplace_back();
        ASSERT_EQ(WavImageReader::read(bytes.data(), bytes.size(), recordings.back()), RESULT_OK);
        answers.push_back(identifier->identify(recordings.back()));
    }

    // Compaction while queries run: each answer is the song given before, at
    // a score no lower (a dead song may have been the runner-up that the
    // score is measured against; the folder catalogue has none).
    std::atomic<bool> compacting { true };
    std::atomic<int> asked { 0 }, changed { 0 };
    std::thread queries([&] {
        for (size_t i = 0; compacting; i = (i + 1) % recordings.size(), ++asked) {
            Identification now = identifier->identify(recordings[i]);
            if (now.song.id != answers[i].song.id || now.score < answers[i].score || now.failed)
                ++changed;
        }
    });
    testing_support::ProgramResult compact = testing_support::runProgram({ "compact", "--catalogue", location });
    compacting = false;
    queries.join();
    EXPECT_EQ(compact.status, 0) << compact.err;
    const int dropped = before[uint32_t(oldId)] + before[uint32_t(removedId)] + before[uint32_t(diedLongAgo)];
    EXPECT_NE(compact.out.find(" " + std::to_string(dropped) + " postings dropped"), std::string::npos)
        << compact.out << "expected " << dropped;
    EXPECT_EQ(changed, 0) << "of " << asked << " answers during compaction";

    std::map<uint32_t, int> after = postingsBySong(redis.cluster());
    std::map<uint32_t, int> expected = before;
    expected.erase(uint32_t(oldId));
    expected.erase(uint32_t(removedId));
    expected.erase(uint32_t(diedLongAgo));
    EXPECT_EQ(after, expected) << "the dead songs' postings gone, every other song's kept (the one being written too)";
    EXPECT_EQ(after.count(uint32_t(writing)), 1u);
    for (size_t i = 0; i < recordings.size(); ++i) {
        Identification now = identifier->identify(recordings[i]);
        EXPECT_EQ(now.matched, answers[i].matched) << i;
        EXPECT_EQ(now.song.id, answers[i].song.id) << i;
        EXPECT_GE(now.score, answers[i].score) << i;
        EXPECT_EQ(now.offsetSeconds, answers[i].offsetSeconds) << i;
        EXPECT_EQ(now.speed, answers[i].speed) << i;
    }
    EXPECT_TRUE(answers[2].matched && answers[2].song.id == replaced.id)
        << "the replaced song answers with its new id, not " << answers[2].song.id << " (score " << answers[2].score
        << ", old " << oldId << ", new " << replaced.id << ")";

    // A second run has nothing left to drop.
    testing_support::ProgramResult again = testing_support::runProgram({ "compact", "--catalogue", location });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(" 0 postings dropped"), std::string::npos) << again.out;
    EXPECT_EQ(postingsBySong(redis.cluster()), expected);
}

class RedisClusterWithPasswordTest : public RedisClusterTest {
protected:
    RedisClusterWithPasswordTest() { password = "s3cret-Tr4ck-pass"; }
};

// Writes a configuration file with `mode`; its path.
std::string configFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path.c_str(), mode);
    return path;
}

TEST_F(RedisClusterWithPasswordTest, ThePasswordComesFromTheEnvironmentOrTheConfigurationAndIsNeverShown)
{
    testing_support::ProgramOptions withPassword, wrongPassword;
    withPassword.environment = { "MELODEX_REDIS_PASSWORD=" + password };
    wrongPassword.environment = { "MELODEX_REDIS_PASSWORD=not-" + password };
    testing_support::ProgramResult demo = testing_support::runProgram(
        { "demo", "--catalogue", location, "--songs", "2", "--seconds", "12", "--clips", clips() }, withPassword);
    EXPECT_EQ(demo.status, 0) << demo.err;
    testing_support::ProgramResult identify
        = testing_support::runProgram({ "identify", "--catalogue", location, clip(2) }, withPassword);
    EXPECT_EQ(identify.status, 0) << identify.err;
    std::string shown = demo.out + demo.err + identify.out + identify.err;

    // The configuration file, readable by its owner only, given with --config.
    const std::string right
        = configFile(folder + "/right.conf", "# the cluster\nredisPassword = " + password + "\n", 0600);
    testing_support::ProgramResult fromFile
        = testing_support::runProgram({ "identify", "--catalogue", location, "--config", right, clip(1) });
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find(DemoSynthesiser::song(1, 1).title), std::string::npos) << fromFile.out;
    shown += fromFile.out + fromFile.err;
    testing_support::RunningProgram serve = testing_support::startProgram(
        { "serve", "--catalogue", location, "--config", right, "--listen", "127.0.0.1:0", "--threads", "2" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    std::smatch m;
    std::regex_search(serve.errText, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
    auto [status, title] = ask(uint16_t(std::stoi(m[1])), clip(2));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(title, DemoSynthesiser::song(2, 1).title);
    stopServe(serve);
    shown += serve.outText + serve.errText;

    const std::string wrong = configFile(folder + "/wrong.conf", "redisPassword = not-" + password + "\n", 0600);
    const std::string open = configFile(folder + "/open.conf", "redisPassword = " + password + "\n", 0644);
    struct Case {
        const char* what;
        testing_support::ProgramOptions options;
        std::string config;
        const char* message;
    } refused[] = {
        { "no password", {}, "", "cannot reach the cluster" },
        { "a wrong password", wrongPassword, "", "cannot reach the cluster" },
        { "a wrong password in the file", {}, wrong, "cannot reach the cluster" },
        { "a wrong password in the environment, which wins over the file", wrongPassword, right,
          "cannot reach the cluster" },
        { "a file others may read", {}, open, "chmod 600" },
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = { "list", "--catalogue", location };
        if (!c.config.empty())
            args.insert(args.end(), { "--config", c.config });
        testing_support::ProgramResult list = testing_support::runProgram(args, c.options);
        EXPECT_EQ(list.status, 2) << c.what;
        EXPECT_NE(list.err.find(c.message), std::string::npos) << c.what << ": " << list.err;
        shown += list.out + list.err;
    }
    EXPECT_EQ(shown.find(password), std::string::npos) << "the password was shown";
}

} // namespace
} // namespace idserver
