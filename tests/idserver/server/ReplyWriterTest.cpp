// The reply as the phone client reads it, and the link templates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TestSupport.h"
#include "base/Log.h"
#include "match/Identifier.h"
#include "server/ReplyWriter.h"

namespace idserver {
namespace {

// Checks the reply as bytes and as values, and how settings files become a ServiceConfig. The
// reply tests build an Identification with matchOf, pass it to ReplyWriter::write and read the
// body back through parseReplyLikeClient, so they judge what a client gets out of it. The settings
// tests write small files to a temporary folder, load them, and look at the result code, the
// fields and what applyTo sets on an Identifier. The password test also sends the log to
// loggedLines, which it empties before each load.
Identification matchOf(const std::string& title, const std::string& artist, bool cover)
{
    Identification found;
    found.matched = true;
    found.hasCandidate = true;
    found.song.id = 42;
    found.song.title = title;
    found.song.artist = artist;
    found.song.album = "Harbour Lights";
    found.song.hasCover = cover;
    return found;
}

TEST(ReplyWriterTest, MatchHasEveryElementWhereTheClientLooks)
{
    ServiceConfig config;
    config.wallpaper = ""; // no such link: "null"
    ReplyWriter writer(config);
    std::string body = writer.write(matchOf("Paper Moon", "AC/DC & Björk", true), "http://10.0.0.5:8080");
    // Prefix, its zero byte and three bytes, then the elements at once.
    ASSERT_EQ(body.compare(0, 15,
                           std::string("MELODEX-ID\0"
                                       "1.0",
                                       14)
                               + "<"),
              0);
    std::map<std::string, std::string> values = testing_support::parseReplyLikeClient(body);
    // The two maps are compared whole, so a missing element or one too many fails just as a wrong
    // value does. Text elements keep the artist as it stands, while links carry it
    // percent-encoded: the slash becomes %2F, the ampersand %26, and ö, two bytes in UTF-8,
    // %C3%B6.
    std::map<std::string, std::string> expected = {
        { "TRACK_TITLE", "Paper Moon" },
        { "ARTIST", "AC/DC & Björk" },
        { "ALBUM", "Harbour Lights" },
        { "ALBUM_ART", "http://10.0.0.5:8080/art/42.jpg" },
        { "RINGER", "http://music.example.com/ringtones?title=Paper%20Moon&artist=AC%2FDC%20%26%20Bj%C3%B6rk" },
        { "FULL_SONG", "http://music.example.com/buy?title=Paper%20Moon&artist=AC%2FDC%20%26%20Bj%C3%B6rk" },
        { "WALLPAPER", "null" },
        { "RECOMMEND", "http://music.example.com/recommend?title=Paper%20Moon&artist=AC%2FDC%20%26%20Bj%C3%B6rk" },
        { "SMS_MESSAGE", "I just identified \"Paper Moon\" by AC/DC & Björk with Melodex!" },
    };
    EXPECT_EQ(values, expected);
    // The prefix has a zero byte of its own at index 10, so the search starts at 11.
    EXPECT_EQ(body.find('\0', 11), std::string::npos) << "no zero byte inside the element text";
}

TEST(ReplyWriterTest, NoMatchHasNoElementAtAll)
{
    ServiceConfig config;
    ReplyWriter writer(config);
    Identification none;
    std::string body = writer.write(none, "http://host");
    // The length 14 is ten characters, the zero byte and three more; without it the string would
    // end at the zero byte. The literal is in two pieces because \0 directly followed by 1 would
    // be read as the single octal escape \01.
    EXPECT_EQ(body,
              std::string("MELODEX-ID\0"
                          "1.0",
                          14));
    EXPECT_TRUE(testing_support::parseReplyLikeClient(body).empty());
    // A near miss below the threshold is no match either.
    Identification weak = matchOf("Song", "Artist", true);
    // hasCandidate and the song stay filled in, so the writer has to go by matched to give the
    // bare prefix.
    weak.matched = false;
    EXPECT_EQ(writer.write(weak, "http://host"), body);
}

TEST(ReplyWriterTest, ValuesCannotBreakTheElementText)
{
    ServiceConfig config;
    ReplyWriter writer(config);
    // A title holding a closing tag, a zero byte and a line break; no cover.
    std::string title = std::string("Love </ARTIST><ARTIST>x\0y\nz", 27);
    std::string body = writer.write(matchOf(title, "Real Artist", false), "http://host");
    std::map<std::string, std::string> values = testing_support::parseReplyLikeClient(body);
    EXPECT_EQ(values["ARTIST"], "Real Artist");
    // Angle brackets are dropped, and the zero byte and the line break each become a space, so the
    // title can neither close its element nor open a second ARTIST.
    EXPECT_EQ(values["TRACK_TITLE"], "Love /ARTISTARTISTx y z");
    EXPECT_EQ(values["ALBUM_ART"], "null");
    EXPECT_EQ(values.size(), 9u);
}

TEST(ReplyWriterTest, TextMessageFitsOneSmsWithoutSplittingACharacter)
{
    ServiceConfig config;
    ReplyWriter writer(config);
    std::string longTitle;
    for (int i = 0; i < 100; ++i)
        longTitle += "é"; // two bytes each
    std::string sms
        = testing_support::parseReplyLikeClient(writer.write(matchOf(longTitle, "A", true), "http://h"))["SMS_MESSAGE"];
    EXPECT_LE(sms.size(), ReplyWriter::SMS_LIMIT);
    // The title's characters are two bytes each, so a cut between them loses at most one byte.
    // After the 19-byte opening such a cut falls at an odd length, and an even limit gives one
    // byte less than the limit.
    EXPECT_GE(sms.size(), ReplyWriter::SMS_LIMIT - 1);
    EXPECT_EQ(sms.compare(0, 19, "I just identified \""), 0);
    // é is C3 A9 in UTF-8, so a message ending in C3 has lost the second half of a character.
    EXPECT_NE(static_cast<unsigned char>(sms.back()), 0xC3) << "cut inside a character";
}

TEST(ServiceConfigTest, TemplatesFromAFileAndBadLines)
{
    std::string folder = testing_support::temporaryFolder("config");
    std::ofstream(folder + "/good.conf")
        << "# links\nringer = http://r.example/{id}?a={artist}\nwallpaper =\nthreshold = 200\n";
    std::ofstream(folder + "/bad.conf") << "ringer http://no-equals-sign\n";
    std::ofstream(folder + "/old.conf") << "minScore = 8\n";
    ServiceConfig config;
    ASSERT_EQ(ServiceConfig::load(folder + "/good.conf", config), RESULT_OK);
    // The value holds an equals sign of its own, so only the first one on the line may separate
    // key and value.
    EXPECT_EQ(config.ringer, "http://r.example/{id}?a={artist}");
    EXPECT_EQ(config.wallpaper, "");
    EXPECT_EQ(config.minScore, 200);
    EXPECT_EQ(fillTemplate(config.ringer, "t", "Sigur Rós", "a", 7, true), "http://r.example/7?a=Sigur%20R%C3%B3s");
    ServiceConfig other;
    EXPECT_EQ(ServiceConfig::load(folder + "/bad.conf", other), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(ServiceConfig::load(folder + "/old.conf", other), RESULT_BAD_ARGUMENT)
        << "a threshold of the earlier score";
    EXPECT_EQ(ServiceConfig::load(folder + "/missing.conf", other), RESULT_IO_ERROR);
}

TEST(ServiceConfigTest, TheFalseAnswerRateIsAProbabilityAndNothingElse)
{
    std::string folder = testing_support::temporaryFolder("config-rate");
    // The rate must lie strictly between 0 and 1, and the whole value must be a number: reading
    // just the front of 0.001x would yield 0.001. nan compares false with everything, so a check
    // for too small or too large alone would let it through, and 1e400 overflows a double.
    struct Case {
        const char* value;
        Result expected;
        double rate;
    } cases[] = {
        { "0.001", RESULT_OK, 0.001 },
        { "1e-6", RESULT_OK, 1e-6 },
        { "0.5", RESULT_OK, 0.5 },
        { "0", RESULT_BAD_ARGUMENT, 0 },
        { "1", RESULT_BAD_ARGUMENT, 0 },
        { "-0.001", RESULT_BAD_ARGUMENT, 0 },
        { "1/1000", RESULT_BAD_ARGUMENT, 0 },
        { "0.001x", RESULT_BAD_ARGUMENT, 0 },
        { "", RESULT_BAD_ARGUMENT, 0 },
        { "nan", RESULT_BAD_ARGUMENT, 0 },
        { "1e400", RESULT_BAD_ARGUMENT, 0 },
    };
    for (const Case& c : cases) {
        std::ofstream(folder + "/rate.conf", std::ios::trunc) << "falseAnswerRate = " << c.value << "\n";
        ServiceConfig config;
        EXPECT_EQ(ServiceConfig::load(folder + "/rate.conf", config), c.expected) << c.value;
        if (c.expected == RESULT_OK) {
            EXPECT_DOUBLE_EQ(config.falseAnswerRate, c.rate) << c.value;
        }
    }
    // Unset, the identifier answers at the default rate (candidates enter
    // confirmation from the landmarks' entry score); a fixed threshold for
    // that entry wins over a rate, whichever line comes first.
    Identifier identifier;
    ServiceConfig defaults;
    defaults.applyTo(identifier);
    EXPECT_EQ(identifier.falseAnswerRate(), FalseAnswerModel::DEFAULT_RATE);
    // With no fixed threshold, the entry score is the one the model derives from entryRate, not
    // from the rate of false answers.
    EXPECT_EQ(identifier.minScore(), identifier.model().threshold(identifier.confirmSettings().entryRate));
    EXPECT_EQ(identifier.minConfirmation(),
              Identifier::confirmationThreshold(FalseAnswerModel::DEFAULT_RATE, identifier.confirmSettings(),
                                                Identifier::IDENTIFY_PASSES));
    // The rate stands after the threshold here, so 95 surviving shows that the last line does not
    // simply win.
    std::ofstream(folder + "/both.conf") << "threshold = 95\nfalseAnswerRate = 0.01\n";
    ServiceConfig both;
    ASSERT_EQ(ServiceConfig::load(folder + "/both.conf", both), RESULT_OK);
    both.applyTo(identifier);
    EXPECT_EQ(identifier.minScore(), 95);
}

// captureLog receives nothing but the line, so the text is gathered at namespace scope; without a
// lock, it suits only logging from one thread.
std::string loggedLines;
void captureLog(const std::string& line)
{
    loggedLines += line + "\n";
}

TEST(ServiceConfigTest, APasswordIsTakenOnlyFromAPrivateFileAndNeverLogged)
{
    const std::string secret = "pa55-word-of-the-cluster";
    std::string folder = testing_support::temporaryFolder("config-password");
    // The mode matters when the file holds a password: 0644 is refused with one and accepted with
    // links alone.
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        Result expected;
    } cases[] = {
        { "a private file", "redisPassword = " + secret + "\n", 0600, RESULT_OK },
        { "a file the group may read", "redisPassword = " + secret + "\n", 0640, RESULT_BAD_ARGUMENT },
        { "a file everyone may read", "redisPassword = " + secret + "\n", 0644, RESULT_BAD_ARGUMENT },
        { "a misspelt key", "redisPasword = " + secret + "\n", 0600, RESULT_BAD_ARGUMENT },
        { "the password alone on a line", secret + "\n", 0600, RESULT_BAD_ARGUMENT },
        { "links only, readable by all", "ringer = http://r.example/{id}\n", 0644, RESULT_OK },
    };
    setLogSink(captureLog);
    for (const Case& c : cases) {
        std::string path = folder + "/idserver.conf";
        std::ofstream(path, std::ios::trunc) << c.text;
        // Truncating a file keeps the mode left by the case before, so each case must set its own;
        // chmod, unlike a mode given at creation, is not narrowed by the umask.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        loggedLines.clear();
        ServiceConfig config;
        EXPECT_EQ(ServiceConfig::load(path, config), c.expected) << c.what;
        if (c.expected == RESULT_OK && c.text.find("redisPassword") != std::string::npos) {
            EXPECT_EQ(config.redisPassword, secret) << c.what;
        }
        if (c.expected != RESULT_OK) {
            EXPECT_NE(loggedLines.find(path), std::string::npos) << c.what << ": " << loggedLines;
        }
        EXPECT_EQ(loggedLines.find(secret), std::string::npos) << c.what << " logged the password";
    }
    setLogSink(nullptr);
}

} // namespace
} // namespace idserver
