// The program as a whole process: exit statuses, signals, options, and the
// catalogue under faults (a full disk, a folder it may not write).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "TestSupport.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/AudioDecoder.h"
#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageWriter.h"
#include "web/JsonWriter.h"

namespace idserver {
namespace {

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Whatever the caller's umask, what the tests make here may be read
        // (not written) by the other user some of them run as.
        umask(022);
        folder = new std::string(testing_support::temporaryFolder("program"));
        testing_support::ProgramResult demo
            = testing_support::runProgram({ "demo", "--catalogue", *folder + "/demo", "--songs", "3", "--seconds", "12",
                                            "--clips", *folder + "/clips" });
        ASSERT_EQ(demo.status, 0) << demo.err;
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*folder);
        delete folder;
    }
    static std::string demoCatalogue() { return *folder + "/demo"; }
    static std::string catalogueWithUnreadableSongs(const std::string& name, const std::string& unreadable);
    static std::string* folder;
};
std::string* ProgramTest::folder = nullptr;

TEST_F(ProgramTest, ServeStopsOnASignalSentRightAfterItStarts)
{
    for (int signal : { SIGTERM, SIGINT }) {
        testing_support::RunningProgram serve
            = testing_support::startProgram({ "serve", "--catalogue", demoCatalogue(), "--listen", "127.0.0.1:0" });
        ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
        kill(serve.pid, signal);
        testing_support::ProgramResult result = testing_support::finishProgram(serve);
        EXPECT_EQ(result.signal, 0) << "ended by the signal instead of stopping";
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.err.find("stopping"), std::string::npos) << result.err;
    }
}

// How many songs `list` shows, or -1 when it fails.
int listedSongs(const std::string& catalogue, const testing_support::ProgramOptions& options = {})
{
    testing_support::ProgramResult list = testing_support::runProgram({ "list", "--catalogue", catalogue }, options);
    std::smatch m;
    if (list.status != 0 || !std::regex_search(list.out, m, std::regex("(\\d+) songs\n$")))
        return -1;
    return std::stoi(m[1]);
}

// The figures of an index or demo summary line.
struct Summary {
    int indexed = -1, unchanged = -1, skipped = -1, notStored = -1;
};
Summary summaryOf(const std::string& out)
{
    Summary s;
    std::smatch m;
    if (std::regex_search(out, m,
                          std::regex("(\\d+) indexed \\(\\d+ s of audio\\), (\\d+) unchanged, (\\d+) skipped, "
                                     "(\\d+) not stored"))) {
        s = { std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]) };
    }
    return s;
}

int linesOf(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}

void writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes = WavImageWriter::pcmWav(samples, SAMPLE_RATE, 1);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Who may not write the test's folders: another user when the tests run as
// root (root writes anywhere), else the test's own user after the folder's
// write permission is taken away. `cannot` says why that user cannot run the
// program here at all (the test then skips).
struct ReadOnlyAccess {
    explicit ReadOnlyAccess(const std::string& folder)
        : folder(folder)
    {
        options.user = testing_support::otherUser();
        cannot = testing_support::whyUserCannotRunHere(options.user, folder);
        if (options.user == 0)
            chmod(folder.c_str(), 0555);
    }
    ~ReadOnlyAccess() { chmod(folder.c_str(), 0755); }
    std::string folder;
    testing_support::ProgramOptions options;
    std::string cannot;
};

TEST_F(ProgramTest, AFullDiskIsReportedAndTheSummaryCountsWhatWasStored)
{
    // A file-size limit stands in for a small file system: the catalogue's
    // files cannot grow past 150 kB, about a third of these songs.
    std::string catalogue = *folder + "/full";
    testing_support::ProgramOptions small;
    small.fileSizeLimit = 150000;
    testing_support::ProgramResult demo
        = testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "20", "--seconds", "40" }, small);
    EXPECT_EQ(demo.status, 2) << demo.out << demo.err;
    Summary summary = summaryOf(demo.out);
    ASSERT_GE(summary.indexed, 0) << demo.out;
    EXPECT_GT(summary.notStored, 0);
    EXPECT_EQ(summary.indexed + summary.notStored, 20);
    EXPECT_NE(demo.err.find("not stored demo:"), std::string::npos) << demo.err;
    EXPECT_EQ(listedSongs(catalogue), summary.indexed) << "the summary counts exactly what the catalogue holds";

    // With room again, indexing completes the catalogue.
    testing_support::ProgramResult again
        = testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "20", "--seconds", "40" });
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(summaryOf(again.out).unchanged, summary.indexed);
    EXPECT_EQ(listedSongs(catalogue), 20);
}

TEST_F(ProgramTest, AnIndexFileThatCannotBeWrittenIsAFailureAndLeftFilesAreTidied)
{
    std::string catalogue = *folder + "/index-file";
    ASSERT_EQ(
        testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "3", "--seconds", "20" }).status, 0);
    // What a run stopped by kill -9 while writing the index file leaves:
    // the file under its process number, which no process has any more; and
    // the file of a writer still at work (this test's own process).
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string stopped = catalogue + "/catalogue.index.new." + std::to_string(gone);
    const std::string working = catalogue + "/catalogue.index.new." + std::to_string(getpid());
    std::ofstream(stopped) << "half an index";
    std::ofstream(working) << "an index being written";

    // The index file (over 2 MB) cannot grow past 1 MB; the catalogue's own
    // file (about 100 kB) still can: only the index file fails.
    testing_support::ProgramOptions small;
    small.fileSizeLimit = 1000000;
    testing_support::ProgramResult full
        = testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "4", "--seconds", "20" }, small);
    EXPECT_EQ(full.status, 2) << full.err;
    EXPECT_NE(full.err.find("not kept"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("SqliteCatalogue::openIndex: removed " + stopped + ", left by a run that was stopped\n"),
              std::string::npos)
        << full.err;
    EXPECT_FALSE(std::filesystem::exists(stopped));
    EXPECT_TRUE(std::filesystem::exists(working)) << "a writer's file was taken from under it";
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(catalogue))
        left += entry.path().filename().string().rfind("catalogue.index.new.", 0) == 0;
    EXPECT_EQ(left, 1) << "the failed run left its own file";
    std::filesystem::remove(working);

    // With room again the file is written, and every song is found.
    EXPECT_EQ(
        testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "4", "--seconds", "20" }).status, 0);
    EXPECT_EQ(listedSongs(catalogue), 4);
    std::filesystem::remove_all(catalogue);
}

TEST_F(ProgramTest, ACatalogueThatCannotBeWrittenIsOneLineAndAFailure)
{
    std::string music = *folder + "/music-for-readonly";
    std::filesystem::create_directories(music);
    writeWav(music + "/one.wav", DemoSynthesiser::song(7, 14).samples);
    writeWav(music + "/two.wav", DemoSynthesiser::song(8, 14).samples);
    // The catalogue's file read-only, and a file that may be written in a
    // folder that may not (its journal cannot be made beside it). For another
    // user the file is the test's own, or handed to that user.
    struct Case {
        const char* name;
        bool fileWritable;
        const char* reason;
    };
    const Case cases[] = {
        { "file", false, "the file is read-only" },
        { "folder", true, "the folder is read-only" },
    };
    for (const Case& c : cases) {
        std::string catalogue = *folder + "/readonly-" + c.name;
        std::filesystem::copy(demoCatalogue(), catalogue, std::filesystem::copy_options::recursive);
        // What a reader of the demo catalogue may have left beside it: with
        // these there, the folder need not be written to write the catalogue.
        std::filesystem::remove(catalogue + "/catalogue.db-wal");
        std::filesystem::remove(catalogue + "/catalogue.db-shm");
        std::string file = catalogue + "/catalogue.db";
        ReadOnlyAccess reader(catalogue);
        if (!reader.cannot.empty()) {
            GTEST_SKIP() << reader.cannot;
        }
        if (reader.options.user != 0 && c.fileWritable) {
            ASSERT_EQ(chown(file.c_str(), reader.options.user, reader.options.user), 0);
        }
        if (reader.options.user == 0 && !c.fileWritable)
            chmod(file.c_str(), 0444);
        testing_support::ProgramResult index
            = testing_support::runProgram({ "index", "--catalogue", catalogue, music }, reader.options);
        chmod(file.c_str(), 0644);
        EXPECT_EQ(index.status, 2) << c.name;
        EXPECT_EQ(linesOf(index.err), 1) << c.name << ": " << index.err;
        EXPECT_NE(index.err.find("cannot write the catalogue " + file + ": " + c.reason), std::string::npos)
            << c.name << ": " << index.err;
        EXPECT_EQ(listedSongs(catalogue), 3) << c.name << ": nothing was added";
    }
}

TEST_F(ProgramTest, ACatalogueThatMayOnlyBeReadIsListedIdentifiedAndServed)
{
    // What an earlier reader with write access left (a test before this one
    // in the same process serves the demo catalogue as the test's own user).
    std::filesystem::remove(demoCatalogue() + "/catalogue.db-wal");
    std::filesystem::remove(demoCatalogue() + "/catalogue.db-shm");
    ReadOnlyAccess reader(demoCatalogue());
    if (!reader.cannot.empty()) {
        GTEST_SKIP() << reader.cannot;
    }
    EXPECT_EQ(listedSongs(demoCatalogue(), reader.options), 3);
    testing_support::ProgramResult identify = testing_support::runProgram(
        { "identify", "--catalogue", demoCatalogue(), *folder + "/clips/clip-02.wav" }, reader.options);
    EXPECT_EQ(identify.status, 0) << identify.out << identify.err;
    EXPECT_NE(identify.out.find(DemoSynthesiser::song(2, 1).title), std::string::npos) << identify.out;
    testing_support::RunningProgram serve = testing_support::startProgram(
        { "serve", "--catalogue", demoCatalogue(), "--listen", "127.0.0.1:0" }, reader.options);
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
    EXPECT_FALSE(std::filesystem::exists(demoCatalogue() + "/catalogue.db-shm"));
}

// A body over the limit is answered 413 before it is all read. Closing the
// connection with the body still arriving made the client's system reset
// it and drop that answer, about one post in ten from the curl program, so
// the post is made many times, by that program.
TEST_F(ProgramTest, IdentifySaysWhatTheScoreMeansAndFollowsTheConfiguration)
{
    const std::string clip = *folder + "/clips/clip-01.wav";
    testing_support::ProgramResult found
        = testing_support::runProgram({ "identify", "--catalogue", demoCatalogue(), clip });
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_TRUE(
        std::regex_search(found.out, std::regex("score \\d+ \\(expected false answers 1 in (over )?[0-9,]+\\)")))
        << found.out;
    struct Case {
        const char* config;
        int status;
        const char* shows;
    } cases[] = {
        { "threshold = 100000\n", 1, "threshold 100000)" },
        { "falseAnswerRate = 1e-300\n", 1, "no match (best score" },
        { "falseAnswerRate = 0.5\n", 0, "match: " },
        { "falseAnswerRate = 2\n", 2, "" },
    };
    for (const Case& c : cases) {
        std::ofstream(*folder + "/rule.conf", std::ios::trunc) << c.config;
        testing_support::ProgramResult result = testing_support::runProgram(
            { "identify", "--catalogue", demoCatalogue(), "--config", *folder + "/rule.conf", clip });
        EXPECT_EQ(result.status, c.status) << c.config << result.out << result.err;
        EXPECT_NE(result.out.find(c.shows), std::string::npos) << c.config << result.out;
    }
}

// A running serve answers from what index and remove commit, without a
// restart: the songs a real index run added are answered once it is done,
// a removed one no longer, and /api/stats and /metrics say when it changed.
TEST_F(ProgramTest, ServePicksUpWhatIndexAndRemoveCommitWithoutARestart)
{
    const std::string catalogue = *folder + "/growing";
    ASSERT_EQ(
        testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "2", "--seconds", "12" }).status, 0);
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", catalogue, "--listen", "127.0.0.1:0" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(serve.errText, port, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    const std::string base = "http://127.0.0.1:" + port[1].str();
    // The suite's clips are of the same three demo songs; the third is not
    // in this catalogue yet.
    std::ifstream in(*folder + "/clips/clip-03.wav", std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto titleOfClip = [&] {
        testing_support::HttpReply reply
            = testing_support::httpRequest("POST", base + "/servlet/QuarnelId?id=1003&ownerIdentifier=2374", clip);
        EXPECT_EQ(reply.status, 200);
        auto fields = testing_support::parseReplyLikeClient(reply.body);
        return fields.count("TRACK_TITLE") ? fields["TRACK_TITLE"] : std::string("(none)");
    };
    auto changedAt = [&] {
        std::smatch at;
        std::string body = testing_support::httpRequest("GET", base + "/api/stats").body;
        return std::regex_search(body, at, std::regex("\"changedAtSeconds\":([0-9.]+)")) ? std::stod(at[1]) : 0.0;
    };
    const double first = changedAt();
    EXPECT_GT(first, 0) << "a folder's catalogue says when it was committed";
    EXPECT_EQ(titleOfClip(), "(none)");

    ASSERT_EQ(
        testing_support::runProgram({ "demo", "--catalogue", catalogue, "--songs", "3", "--seconds", "12" }).status, 0);
    ASSERT_TRUE(testing_support::waitForError(serve, "answering from 3 songs")) << serve.errText;
    serve.errText.clear();
    const std::string added = titleOfClip();
    EXPECT_NE(added, "(none)");
    const double second = changedAt();
    EXPECT_GT(second, first);
    const std::string metrics = testing_support::httpRequest("GET", base + "/metrics").body;
    EXPECT_NE(metrics.find("melodex_catalogue_changed_seconds " + JsonWriter::number(second)), std::string::npos)
        << metrics;

    // The song just added is the catalogue's last; remove it by its id.
    testing_support::ProgramResult list = testing_support::runProgram({ "list", "--catalogue", catalogue });
    std::smatch id;
    ASSERT_TRUE(std::regex_search(list.out, id, std::regex("(\\d+)\\t[^\\n]*\\t" + added + "\\t")));
    ASSERT_EQ(testing_support::runProgram({ "remove", "--catalogue", catalogue, id[1].str() }).status, 0);
    ASSERT_TRUE(testing_support::waitForError(serve, "answering from 2 songs")) << serve.errText;
    EXPECT_EQ(titleOfClip(), "(none)");
    EXPECT_GT(changedAt(), second);
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
}

// duplicates names a copy of a song in each of its formats, and nothing
// else of the folder.
TEST_F(ProgramTest, DuplicatesListsACopyAsTextCsvAndJson)
{
    const std::string music = *folder + "/duplicated", catalogue = *folder + "/duplicated-catalogue";
    ASSERT_EQ(testing_support::runProgram(
                  { "demo", "--catalogue", *folder + "/scratch", "--songs", "3", "--seconds", "20", "--wav", music })
                  .status,
              0);
    std::filesystem::copy_file(music + "/02.wav", music + "/copy.wav");
    ASSERT_EQ(testing_support::runProgram({ "index", "--catalogue", catalogue, music }).status, 0);
    struct Case {
        const char* format;
        std::vector<std::string> shows;
    };
    const Case cases[] = {
        { "text", { "same recording (100 % of the peaks)", "/copy.wav", "/02.wav", "1 pairs of songs" } },
        { "csv", { "share,first_id,first_title", "1.000,", "/copy.wav", "/02.wav" } },
        { "json", { "[\n{\"share\":1.000,", "\"source\":\"" + music + "/copy.wav\"", "/02.wav\"" } },
    };
    for (const Case& c : cases) {
        testing_support::ProgramResult result
            = testing_support::runProgram({ "duplicates", "--catalogue", catalogue, "--format", c.format });
        EXPECT_EQ(result.status, 0) << c.format << result.err;
        for (const std::string& text : c.shows)
            EXPECT_NE(result.out.find(text), std::string::npos) << c.format << ": " << text << " in " << result.out;
        EXPECT_EQ(result.out.find("/01.wav"), std::string::npos) << c.format;
    }
    EXPECT_EQ(testing_support::runProgram({ "duplicates", "--catalogue", catalogue, "--format", "xml" }).status, 2);
}

TEST_F(ProgramTest, AnOversizedRecordingIsAnswered413EveryTime)
{
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", demoCatalogue(), "--listen", "127.0.0.1:0" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening on")) << serve.errText;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(serve.errText, port, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    const std::string url = "http://127.0.0.1:" + port[1].str() + "/servlet/QuarnelId?id=1003&ownerIdentifier=2374";
    const std::string body = *folder + "/oversized.bin";
    std::ofstream(body) << std::string(5 << 20, 'x');
    std::string statuses;
    for (int i = 0; i < 40; ++i) {
        testing_support::RunningProgram curl
            = testing_support::startCommand({ "curl", "-s", "-o", "/dev/null", "-w", "%{http_code} ", "-H",
                                              "Expect:", "--data-binary", "@" + body, url });
        statuses += testing_support::finishProgram(curl).out;
    }
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += "413 ";
    EXPECT_EQ(statuses, expected);
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
}

// Runs a program to its end and gives its standard output.
std::string outputOf(const std::vector<std::string>& argv)
{
    testing_support::RunningProgram program = testing_support::startCommand(argv);
    testing_support::ProgramResult result = testing_support::finishProgram(program);
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    return result.out;
}

// What a TLS client sees: the page and the API fetched over HTTPS from
// `port`, trusting only `certificate`, and the fingerprint serve printed
// against the one OpenSSL reads from that file.
void expectServedOverTls(testing_support::RunningProgram& serve, const std::string& certificate)
{
    std::smatch printed, port;
    ASSERT_TRUE(
        std::regex_search(serve.errText, printed, std::regex("certificate SHA-256 fingerprint ([0-9A-F:]{95})")))
        << serve.errText;
    ASSERT_TRUE(std::regex_search(serve.errText, port, std::regex("listening for HTTPS on 127\\.0\\.0\\.1:(\\d+)")));
    std::string fingerprint = outputOf({ "openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha256" });
    EXPECT_EQ(fingerprint, "sha256 Fingerprint=" + printed[1].str() + "\n");
    const std::string base = "https://127.0.0.1:" + port[1].str();
    EXPECT_NE(outputOf({ "curl", "-sS", "--cacert", certificate, base + "/" }).find("<html"), std::string::npos);
    EXPECT_NE(outputOf({ "curl", "-sS", "--cacert", certificate, base + "/api/stats" }).find("\"songs\":3"),
              std::string::npos);
}

TEST_F(ProgramTest, ServeSpeaksTlsWithACertificateItMakesOnceOrOneFromTheSettings)
{
    const std::string catalogue = *folder + "/tls-catalogue";
    std::filesystem::remove_all(catalogue);
    std::filesystem::copy(demoCatalogue(), catalogue, std::filesystem::copy_options::recursive);
    const std::string certificate = catalogue + "/tls-certificate.pem", key = catalogue + "/tls-key.pem";
    std::string firstFingerprint;
    for (int start = 0; start < 2; ++start) {
        testing_support::RunningProgram serve = testing_support::startProgram(
            { "serve", "--catalogue", catalogue, "--listen", "127.0.0.1:0", "--https", "127.0.0.1:0" });
        ASSERT_TRUE(testing_support::waitForError(serve, "listening for HTTPS")) << serve.errText;
        expectServedOverTls(serve, certificate);
        // The plain address stays plain HTTP for the phone program.
        std::smatch plain;
        ASSERT_TRUE(std::regex_search(serve.errText, plain, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
        EXPECT_EQ(testing_support::httpRequest("GET", "http://127.0.0.1:" + plain[1].str() + "/health").status, 200);
        std::smatch fingerprint;
        ASSERT_TRUE(std::regex_search(serve.errText, fingerprint, std::regex("fingerprint ([0-9A-F:]+)")));
        if (start == 0)
            firstFingerprint = fingerprint[1];
        else
            EXPECT_EQ(fingerprint[1], firstFingerprint) << "a second start made a new certificate";
        kill(serve.pid, SIGTERM);
        EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
    }
    struct stat info { };
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A pair named in the settings is used as it is, wherever it lives.
    const std::string named = *folder + "/named-tls";
    std::filesystem::create_directories(named);
    std::filesystem::rename(certificate, named + "/server.pem");
    std::filesystem::rename(key, named + "/server.key");
    std::ofstream(named + "/idserver.conf")
        << "tlsCertificate = " << named << "/server.pem\ntlsKey = " << named << "/server.key\n";
    testing_support::RunningProgram serve
        = testing_support::startProgram({ "serve", "--catalogue", catalogue, "--config", named + "/idserver.conf",
                                          "--listen", "127.0.0.1:0", "--https", "127.0.0.1:0" });
    ASSERT_TRUE(testing_support::waitForError(serve, "listening for HTTPS")) << serve.errText;
    expectServedOverTls(serve, named + "/server.pem");
    EXPECT_NE(serve.errText.find(firstFingerprint), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(certificate)) << "made a certificate though the settings name one";
    kill(serve.pid, SIGTERM);
    EXPECT_EQ(testing_support::finishProgram(serve).status, 0);
}

TEST_F(ProgramTest, IdentifySaysItHeardNothingInASilentRecording)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        const char* says;
    };
    const Case cases[] = {
        { "silence.wav", std::vector<float>(11 * SAMPLE_RATE, 0.0f), "heard nothing: the recording is silent" },
        { "outside.wav", testing_support::excerpt(DemoSynthesiser::song(77, 20).samples, 3, 11), "no match (" },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> wav = WavImageWriter::pcmWav(c.samples, SAMPLE_RATE, 1);
        std::ofstream(*folder + "/" + c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
        testing_support::ProgramResult identify
            = testing_support::runProgram({ "identify", "--catalogue", demoCatalogue(), *folder + "/" + c.name });
        EXPECT_EQ(identify.status, 1) << c.name << identify.err;
        EXPECT_EQ(identify.out.rfind(c.says, 0), 0u) << c.name << ": " << identify.out;
    }
}

// A long file is tried at more places than its start: a catalogue song after
// a minute of songs outside the catalogue is found, and the answer says where
// in the file; a file without one, or a silent one, is answered as a clip is.
TEST_F(ProgramTest, IdentifyTriesALongFileBeyondItsFirstWindow)
{
    // Two songs outside the catalogue (60 s), catalogue song 2 (12 s), then
    // another outside song (28 s): 100 s, the song from 1:00 to 1:12.
    auto mix = [](bool withSong) {
        std::vector<float> samples;
        for (uint32_t seed : { 81u, 82u }) {
            std::vector<float> part = DemoSynthesiser::song(seed, 30).samples;
            samples.insert(samples.end(), part.begin(), part.end());
        }
        std::vector<float> middle = DemoSynthesiser::song(withSong ? 2 : 83, 12).samples;
        samples.insert(samples.end(), middle.begin(), middle.end());
        std::vector<float> tail = DemoSynthesiser::song(84, 28).samples;
        samples.insert(samples.end(), tail.begin(), tail.end());
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<float> samples;
        int status;
        const char* says;
    };
    const Case cases[] = {
        { "long-with-song.wav", mix(true), 0, "match: " },
        { "long-without-song.wav", mix(false), 1, "no match (" },
        { "long-silence.wav", std::vector<float>(100 * SAMPLE_RATE, 0.0f), 1,
          "heard nothing: the recording is silent" },
    };
    for (const Case& c : cases) {
        writeWav(*folder + "/" + c.name, c.samples);
        testing_support::ProgramResult identify
            = testing_support::runProgram({ "identify", "--catalogue", demoCatalogue(), *folder + "/" + c.name });
        EXPECT_EQ(identify.status, c.status) << c.name << identify.out << identify.err;
        EXPECT_EQ(identify.out.rfind(c.says, 0), 0u) << c.name << ": " << identify.out;
    }
    // The answer names song 2 and a place in it: where it begins, or later.
    testing_support::ProgramResult found
        = testing_support::runProgram({ "identify", "--catalogue", demoCatalogue(), *folder + "/long-with-song.wav" });
    EXPECT_NE(found.out.find(DemoSynthesiser::song(2, 12).title), std::string::npos) << found.out;
    std::smatch at;
    ASSERT_TRUE(std::regex_search(found.out, at, std::regex(", found at (\\d+):(\\d\\d)\n"))) << found.out;
    int seconds = std::stoi(at[1]) * 60 + std::stoi(at[2]);
    EXPECT_GE(seconds, 59) << found.out;
    EXPECT_LT(seconds, 72) << found.out;
}

// A copy of the demo catalogue whose songs' details, where `unreadable` (an
// SQL condition on the songs table's columns) holds, cannot be read: its
// songs table made a view whose title there is an expression SQLite refuses
// to compute (abs() of the smallest integer is an "integer overflow" error).
// The index, held beside the table, still meets those songs.
std::string ProgramTest::catalogueWithUnreadableSongs(const std::string& name, const std::string& unreadable)
{
    const std::string catalogue = *folder + "/" + name;
    std::filesystem::copy(demoCatalogue(), catalogue, std::filesystem::copy_options::recursive);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((catalogue + "/catalogue.db").c_str(), &db), SQLITE_OK);
    std::string columns;
    sqlite3_stmt* info = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(songs)", -1, &info, nullptr), SQLITE_OK);
    while (sqlite3_step(info) == SQLITE_ROW) {
        std::string column = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
        columns += (columns.empty() ? "" : ", ")
            + (column == "title" ? "CASE WHEN " + unreadable
                       + " THEN CAST(abs(-9223372036854775807 - 1) AS TEXT) ELSE title END AS title"
                                 : column);
    }
    sqlite3_finalize(info);
    std::string sql
        = "ALTER TABLE songs RENAME TO stored_songs; CREATE VIEW songs AS SELECT " + columns + " FROM stored_songs;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return catalogue;
}

// A catalogue that stops answering part-way through a long file ends the
// run in an error that names it, never in "no match": the windows it did
// search say nothing of the one it could not. No song's details can be read
// here, so a window of silence, which meets no song, is searched, and the
// next window, which meets song 2, is not; a clip whose one window meets a
// song fails the same.
TEST_F(ProgramTest, IdentifyNamesACatalogueThatStopsAnsweringBetweenWindows)
{
    const std::string catalogue = catalogueWithUnreadableSongs("unreadable", "1");

    // 30 s of silence, demo song 2 (12 s), 20 s of silence: windows at 0:00,
    // 0:16 and 0:32, the song in the second and the third.
    std::vector<float> samples(30 * SAMPLE_RATE, 0.0f);
    std::vector<float> song = DemoSynthesiser::song(2, 12).samples;
    samples.insert(samples.end(), song.begin(), song.end());
    samples.resize(samples.size() + 20 * SAMPLE_RATE, 0.0f);
    writeWav(*folder + "/silence-then-song.wav", samples);
    struct Case {
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        { *folder + "/silence-then-song.wav",
          "identify: the catalogue does not answer (at place 2 of 3 in the file, 0:16); nothing was decided" },
        { *folder + "/clips/clip-02.wav", "identify: the catalogue does not answer; nothing was decided" },
    };
    for (const Case& c : cases) {
        testing_support::ProgramResult identify
            = testing_support::runProgram({ "identify", "--catalogue", catalogue, c.file });
        EXPECT_EQ(identify.status, 2) << c.file << identify.out << identify.err;
        EXPECT_EQ(identify.out, "") << c.file;
        EXPECT_NE(identify.err.find(c.says), std::string::npos) << c.file << ": " << identify.err;
    }
}

TEST_F(ProgramTest, OddFilesAndFoldersAreNamedAndSkippedWithoutEndingTheRun)
{
    // Beside a song: folders named like covers and like a song, a folder
    // that cannot be opened, and a file that is not audio.
    std::string catalogue = *folder + "/odd-catalogue";
    std::string music = *folder + "/odd-music";
    std::filesystem::create_directories(music + "/cover.jpg");
    std::filesystem::create_directories(music + "/folder.jpg");
    std::filesystem::create_directories(music + "/fake.ogg");
    std::filesystem::create_directories(music + "/locked");
    std::filesystem::create_directories(catalogue);
    writeWav(music + "/song.wav", DemoSynthesiser::song(9, 14).samples);
    writeWav(music + "/locked/hidden.wav", DemoSynthesiser::song(10, 14).samples);
    std::ofstream(music + "/broken.flac") << "no audio in here";
    chmod((music + "/locked").c_str(), 0);
    testing_support::ProgramOptions options;
    options.user = testing_support::otherUser();
    if (std::string cannot = testing_support::whyUserCannotRunHere(options.user, music); !cannot.empty()) {
        GTEST_SKIP() << cannot;
    }
    if (options.user != 0)
        chown(catalogue.c_str(), options.user, options.user);

    testing_support::ProgramResult index
        = testing_support::runProgram({ "index", "--catalogue", catalogue, music }, options);
    chmod((music + "/locked").c_str(), 0755);
    EXPECT_EQ(index.status, 1) << "some were skipped";
    Summary summary = summaryOf(index.out);
    EXPECT_EQ(summary.indexed, 1) << index.out << index.err;
    EXPECT_EQ(summary.skipped, 2);
    EXPECT_NE(index.err.find(music + "/locked"), std::string::npos) << index.err;
    EXPECT_NE(index.err.find("broken.flac"), std::string::npos) << index.err;
    EXPECT_EQ(listedSongs(catalogue), 1);

    testing_support::ProgramResult folderAsClip
        = testing_support::runProgram({ "identify", "--catalogue", catalogue, music });
    EXPECT_EQ(folderAsClip.status, 2);
    EXPECT_EQ(folderAsClip.signal, 0);
}

TEST_F(ProgramTest, TrackerModulesAreIndexedAndFound)
{
    std::string catalogue = *folder + "/modules";
    std::string music = *folder + "/module-music";
    std::filesystem::create_directories(music);
    std::vector<uint8_t> mod = testing_support::trackerModule("Square Dance", 5);
    std::ofstream(music + "/dance.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(mod.data()), long(mod.size()));
    testing_support::ProgramResult index = testing_support::runProgram({ "index", "--catalogue", catalogue, music });
    EXPECT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(summaryOf(index.out).indexed, 1) << index.out;
    testing_support::ProgramResult list = testing_support::runProgram({ "list", "--catalogue", catalogue });
    EXPECT_NE(list.out.find("Square Dance"), std::string::npos) << list.out;

    std::vector<float> rendered;
    std::string error;
    ASSERT_EQ(AudioDecoder::decodeFile(music + "/dance.mod", rendered, error), RESULT_OK) << error;
    writeWav(*folder + "/module-clip.wav",
             testing_support::withNoise(testing_support::excerpt(rendered, 20, 11), 10, 3));
    testing_support::ProgramResult identify
        = testing_support::runProgram({ "identify", "--catalogue", catalogue, *folder + "/module-clip.wav" });
    EXPECT_EQ(identify.status, 0) << identify.out << identify.err;
    EXPECT_NE(identify.out.find("Square Dance"), std::string::npos) << identify.out;
}

// The output without the lines that tell what plays now (counted in
// `removed`): in JSON, an object each line, whose separating commas are
// left out on every line so that what is left compares whatever was taken.
std::string withoutPlayingLines(const std::string& out, const std::string& format, int& removed)
{
    std::string kept;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        at = end;
        const bool playing = format == "text" ? line.find("  playing  ") != std::string::npos
            : format == "csv"  ? line.find(",,") != std::string::npos && line.find(",,") == line.find(',')
            : format == "json" ? line.find("\"playing\": true") != std::string::npos
                               : line.rfind("REM PLAYING ", 0) == 0;
        if (playing) {
            ++removed;
            continue;
        }
        if (format == "json" && line.size() >= 2 && line[line.size() - 2] == ',')
            line.erase(line.size() - 2, 1);
        kept += line;
    }
    return kept;
}

// A recording as a file and as raw samples on standard input (as a pipe from
// a sound server gives them) comes out as the same list, in every format.
TEST_F(ProgramTest, TracklistOfAFileAndOfStandardInputAgree)
{
    // The three demo songs of the catalogue, then noise.
    std::vector<float> mix;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::vector<float> song = DemoSynthesiser::song(seed, 12).samples;
        mix.insert(mix.end(), song.begin(), song.end());
    }
    std::vector<float> noise = testing_support::withNoise(std::vector<float>(4 * SAMPLE_RATE, 0.0f), -100, 5);
    for (float& v : noise)
        mix.push_back(std::clamp(v * 0.1f, -1.0f, 1.0f));
    std::string wav = *folder + "/mix.wav", raw = *folder + "/mix.raw";
    writeWav(wav, mix);
    // The same 16-bit values as the WAV file, as 32-bit floats in two channels.
    std::string bytes;
    for (float v : mix) {
        float quantised = float(int16_t(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f))) / 32768.0f;
        for (int channel = 0; channel < 2; ++channel)
            bytes.append(reinterpret_cast<const char*>(&quantised), sizeof quantised);
    }
    std::ofstream(raw, std::ios::binary).write(bytes.data(), long(bytes.size()));

    for (const char* format : { "csv", "text", "json", "cue" }) {
        testing_support::ProgramResult file
            = testing_support::runProgram({ "tracklist", "--catalogue", demoCatalogue(), "--format", format, wav });
        ASSERT_EQ(file.status, 0) << file.err;
        testing_support::ProgramOptions piped;
        piped.input = raw;
        testing_support::ProgramResult live
            = testing_support::runProgram({ "tracklist", "--catalogue", demoCatalogue(), "--format", format, "--rate",
                                            "8000", "--channels", "2", "--encoding", "f32le", "-" },
                                          piped);
        ASSERT_EQ(live.status, 0) << live.err;
        // Live, what plays now comes in lines of its own, one at least for
        // each song; the rest is the file's list.
        int playing = 0;
        const std::string stretches = withoutPlayingLines(live.out, format, playing);
        EXPECT_GE(playing, 3) << format << "\n" << live.out;
        int none = 0;
        const std::string whole = withoutPlayingLines(file.out, format, none);
        EXPECT_EQ(none, 0) << format << "\n" << file.out;
        if (std::string(format) == "cue") // names its source
            EXPECT_EQ(stretches.substr(stretches.find("TRACK")), whole.substr(whole.find("TRACK")));
        else
            EXPECT_EQ(stretches, whole) << format;
        if (std::string(format) == "csv") {
            std::string expected = "start,end,title,artist,album,confidence\r\n";
            EXPECT_EQ(file.out.substr(0, expected.size()), expected);
            // The three songs in order, then the noise as unknown.
            size_t at = 0;
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                at = file.out.find("," + DemoSynthesiser::song(seed, 12).title + ",", at);
                EXPECT_NE(at, std::string::npos) << seed << "\n" << file.out;
            }
            EXPECT_NE(file.out.find(",unknown,,,\r\n", at == std::string::npos ? 0 : at), std::string::npos)
                << file.out;
        }
    }
    // The configuration's answering rule holds here as in identify: at a
    // false-answer rate no score reaches, no song is named.
    std::ofstream(*folder + "/strict.conf") << "falseAnswerRate = 1e-300\n";
    testing_support::ProgramResult strict = testing_support::runProgram(
        { "tracklist", "--catalogue", demoCatalogue(), "--config", *folder + "/strict.conf", "--format", "csv", wav });
    EXPECT_EQ(strict.status, 0) << strict.err;
    for (uint32_t seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(strict.out.find("," + DemoSynthesiser::song(seed, 12).title + ","), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find(",unknown,,,"), std::string::npos) << strict.out;
}

// A catalogue that fails part-way through a tracklist (here song 2's details
// cannot be read, songs 1 and 3 are as ever) ends the run in an error that
// names it, for a file and for a stream alike, never in a stretch of
// unknown music where song 2 played: what was printed before is the healthy
// catalogue's list as far as it goes.
TEST_F(ProgramTest, TracklistNamesACatalogueThatStopsAnsweringPartWay)
{
    const std::string catalogue = catalogueWithUnreadableSongs("song-2-unreadable", "source = 'demo:2'");
    std::vector<float> mix;
    for (uint32_t seed : { 1, 3, 2 }) {
        std::vector<float> song = DemoSynthesiser::song(seed, 20).samples;
        mix.insert(mix.end(), song.begin(), song.end());
    }
    const std::string wav = *folder + "/one-three-two.wav", raw = *folder + "/one-three-two.raw";
    writeWav(wav, mix);
    std::string bytes;
    for (float v : mix) {
        int16_t sample = int16_t(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    std::ofstream(raw, std::ios::binary).write(bytes.data(), long(bytes.size()));
    testing_support::ProgramResult healthy
        = testing_support::runProgram({ "tracklist", "--catalogue", demoCatalogue(), wav });
    ASSERT_EQ(healthy.status, 0) << healthy.err;
    const std::string title2 = DemoSynthesiser::song(2, 20).title;
    ASSERT_NE(healthy.out.find(title2), std::string::npos) << healthy.out;

    testing_support::ProgramOptions piped;
    piped.input = raw;
    const std::pair<std::vector<std::string>, testing_support::ProgramOptions> runs[] = {
        { { "tracklist", "--catalogue", catalogue, wav }, {} },
        { { "tracklist", "--catalogue", catalogue, "--rate", "8000", "--channels", "1", "-" }, piped },
    };
    for (const auto& [args, options] : runs) {
        testing_support::ProgramResult failed = testing_support::runProgram(args, options);
        const std::string& source = args.back();
        EXPECT_EQ(failed.status, 2) << source << "\n" << failed.out << failed.err;
        EXPECT_NE(failed.err.find("the catalogue does not answer (a song's details could not be read); nothing "
                                  "after "),
                  std::string::npos)
            << source << ": " << failed.err;
        int playing = 0;
        const std::string stretches = withoutPlayingLines(failed.out, "text", playing);
        EXPECT_EQ(healthy.out.compare(0, stretches.size(), stretches), 0) << source << "\n" << failed.out;
        EXPECT_EQ(failed.out.find("unknown"), std::string::npos) << source << "\n" << failed.out;
        EXPECT_EQ(failed.out.find(title2), std::string::npos) << source << "\n" << failed.out;
    }
}

// A song's name comes from its file when it has no tags, so it may hold
// anything a file name may: the JSON list stays valid JSON whatever it holds.
TEST_F(ProgramTest, TracklistJsonQuotesWhateverASongIsCalled)
{
    std::string catalogue = *folder + "/named-catalogue", music = *folder + "/named-music";
    std::filesystem::create_directories(music);
    const std::string name = "Tab\there \"quoted\" back\\slash \xff<b>&";
    writeWav(music + "/" + name + ".wav", DemoSynthesiser::song(11, 14).samples);
    ASSERT_EQ(testing_support::runProgram({ "index", "--catalogue", catalogue, music }).status, 0);
    testing_support::ProgramResult json = testing_support::runProgram(
        { "tracklist", "--catalogue", catalogue, "--format", "json", music + "/" + name + ".wav" });
    ASSERT_EQ(json.status, 0) << json.err;
    // Control characters and the invalid byte escaped, quotes and the
    // backslash escaped, and nothing that could open a tag.
    EXPECT_NE(json.out.find("\"title\": \"Tab\\u0009here \\\"quoted\\\" back\\\\slash \\ufffd\\u003cb\\u003e\\u0026\""),
              std::string::npos)
        << json.out;
}

// A folder removes a song whole, so compaction has nothing to drop there:
// it says so and leaves the songs as they are.
TEST_F(ProgramTest, CompactOnAFolderSaysThereIsNothingToDo)
{
    const std::string catalogue = demoCatalogue();
    const std::string before = testing_support::runProgram({ "list", "--catalogue", catalogue }).out;
    testing_support::ProgramResult compact = testing_support::runProgram({ "compact", "--catalogue", catalogue });
    EXPECT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.out, "compact: nothing to do; a folder catalogue keeps nothing of removed songs\n");
    EXPECT_EQ(testing_support::runProgram({ "list", "--catalogue", catalogue }).out, before);
}

TEST_F(ProgramTest, OptionsAndInputsThatMakeNoSenseAreRefused)
{
    std::ofstream(*folder + "/empty.wav").close();
    std::ofstream(*folder + "/text.wav") << "not audio at all\n";
    std::ofstream(*folder + "/three-bytes.raw") << "abc";
    struct Case {
        std::vector<std::string> args;
        const char* says;
        std::string input = "/dev/null";
    } cases[] = {
        { { "serve", "--listen", "127.0.0.1:0", "--timeout", "abc" }, "--timeout must be a whole number" },
        { { "serve", "--listen", "127.0.0.1:0", "--timeout", "-5" }, "--timeout must be a whole number" },
        { { "serve", "--listen", "127.0.0.1:0", "--threads", "100000" }, "--threads must be a whole number" },
        { { "serve", "--listen", ":8080" }, "needs ADDR:PORT with an address" },
        { { "serve", "--listen", "*:8080" }, "needs ADDR:PORT with an address" },
        { { "serve", "--listen", "127.0.0.1:http" }, "not a port number" },
        { { "serve", "--listen", "127.0.0.1:0", "--https", "8443" }, "--https needs ADDR:PORT with an address" },
        { { "serve", "--listen", "127.0.0.1:0", "--https", "127.0.0.1:x" }, "not a port number in --https" },
        { { "demo", "--threads", "0" }, "--threads must be a whole number" },
        { { "identify", "/dev/zero" }, "identify: cannot read /dev/zero" },
        { { "tracklist", *folder + "/empty.wav" }, "not a readable audio file" },
        { { "tracklist", *folder + "/text.wav" }, "not a readable audio file" },
        { { "tracklist", *folder + "/no-such.wav" }, "not a readable audio file" },
        { { "tracklist", "-" }, "standard input: no audio in it" },
        { { "tracklist", "-" }, "standard input: no audio in it", *folder + "/three-bytes.raw" },
        { { "tracklist", "--encoding", "s12", "-" }, "--encoding must be s16le, s16be" },
        { { "tracklist", "--rate", "0", "-" }, "--rate must be a whole number" },
        { { "tracklist", "--channels", "many", "-" }, "--channels must be a whole number" },
        { { "tracklist", "--rate", "8000", *folder + "/mix.wav" }, "describe raw samples on standard input" },
        { { "tracklist", "--format", "xml", "-" }, "--format must be text, csv, json or cue" },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, { "--catalogue", demoCatalogue() });
        testing_support::ProgramOptions options;
        options.input = c.input;
        testing_support::ProgramResult result = testing_support::runProgram(args, options);
        EXPECT_EQ(result.status, 2) << args[0] << " " << args.back();
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace idserver
