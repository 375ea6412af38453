/*
 * Reads the service's settings from a text file and fills the link and message templates they
 * contain. load takes the file line by line, sorts each key into a text field or a checked number,
 * and stops at the first line it cannot accept; checks that concern the whole file follow after
 * the last line. applyTo then passes the answering rule to an identifier, and fillTemplate builds
 * the texts, using urlEncode for values that go into a link.
 */
#include "server/ServiceConfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "base/FileReader.h"
#include "base/Log.h"
#include "match/FalseAnswerModel.h"
#include "match/Identifier.h"

namespace idserver {

namespace {
// Strips '\r' as well, so files with Windows line endings read the same. For " a b\r" the first
// and last kept positions are 1 and 3, which gives the 3 characters "a b"; a blank line gives "".
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// A rate above 0 and below 1, written as a plain or scientific number
// (0.001, 1e-4); nothing else may follow it.
bool parseRate(const std::string& text, double& rate)
{
    // strtod alone would also take leading spaces, hexadecimal, "inf" and "nan"; the character
    // list keeps these out.
    if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789.eE-+") != std::string::npos)
        return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // `end` must reach the end of the text: for "0.1-2" strtod stops after "0.1", and the value is
    // refused. `rate` is set only on success.
    if (end != text.c_str() + text.size() || !(value > 0 && value < 1))
        return false;
    rate = value;
    return true;
}

std::string formatRate(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}
} // namespace

// Settings are stored in `config` as their lines are read, so after an error it may already hold
// those from earlier lines. Keys that do not appear keep their previous values, and when a key is
// repeated the last line counts.
Result ServiceConfig::load(const std::string& path, ServiceConfig& config)
{
    constexpr size_t MAX_CONFIG_BYTES = 1u << 20;
    std::vector<uint8_t> bytes;
    if (readWholeFile(path, MAX_CONFIG_BYTES, bytes) != RESULT_OK) {
        logLine("ServiceConfig::load", "cannot read " + path);
        return RESULT_IO_ERROR;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // Maps each free-text key to the field it sets; a further text setting needs only an entry
    // here. These values are stored unchecked, and an empty one is allowed.
    std::map<std::string, std::string*> texts = { { "ringer", &config.ringer },
                                                  { "fullSong", &config.fullSong },
                                                  { "wallpaper", &config.wallpaper },
                                                  { "recommend", &config.recommend },
                                                  { "sms", &config.sms },
                                                  { "replyPrefix", &config.replyPrefix },
                                                  { "redisPassword", &config.redisPassword },
                                                  { "tlsCertificate", &config.tlsCertificate },
                                                  { "tlsKey", &config.tlsKey } };
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        // '#' marks a comment only as the first character after blanks; further along it belongs
        // to the value.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' separates, so "sms = a=b" gives the key "sms" and the value "a=b".
        // Without any '=' the whole line becomes the key, which is why the branches below also
        // test `eq`.
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
        auto found = texts.find(key);
        if (eq != std::string::npos && found != texts.end()) {
            *found->second = value;
        } else if (key == "minScore") {
            // The score it was set against counted landmarks alone; today's
            // is ten times finer, so an old value would answer nearly anything.
            logLine("ServiceConfig::load",
                    path + ":" + std::to_string(number)
                        + ": minScore belonged to the earlier score; set falseAnswerRate instead (default "
                        + formatRate(FalseAnswerModel::DEFAULT_RATE) + ", expected false answers per query)");
            return RESULT_BAD_ARGUMENT;
        } else if (eq != std::string::npos && key == "falseAnswerRate") {
            if (!parseRate(value, config.falseAnswerRate)) {
                logLine("ServiceConfig::load",
                        path + ":" + std::to_string(number)
                            + ": falseAnswerRate is the expected false answers per query, a number above 0 and "
                              "below 1 such as 0.001");
                return RESULT_BAD_ARGUMENT;
            }
        } else if (eq != std::string::npos && key == "threshold" && !value.empty() && value.size() <= 6
                   && value.find_first_not_of("0123456789") == std::string::npos) {
            // At most six digits, so the number cannot exceed 999999 and std::stoi cannot
            // overflow. A sign is refused, which leaves -1 to mean that no threshold was given.
            config.minScore = std::stoi(value);
        } else if (eq != std::string::npos && key == "coverSize" && !value.empty() && value.size() <= 4
                   && value.find_first_not_of("0123456789") == std::string::npos
                   && std::stoi(value) >= ServiceConfig::MIN_COVER_SIZE
                   && std::stoi(value) <= ServiceConfig::MAX_COVER_SIZE) {
            // The length and digit tests come first because std::stoi would throw on an empty or
            // non-numeric value. A size outside the limits, such as 8 or 2000, ends in the branch
            // below as a line not understood.
            config.coverSize = std::stoi(value);
        } else {
            // Without '=' the key is the entire line and might hold a secret, so only the line
            // number is logged.
            logLine("ServiceConfig::load",
                    path + ":" + std::to_string(number) + ": not understood"
                        + (eq == std::string::npos ? " (no '=')" : ": " + key));
            return RESULT_BAD_ARGUMENT;
        }
    }
    // A password in a file others may read is not a secret any more: such a
    // file is refused (as ssh does with keys) until it is made private.
    struct stat info { };
    // Checked after the loop, since the password may stand on any line. Every group or other
    // permission bit counts, not just reading: mode 0640 leaves 0040 and is refused, 0600 leaves
    // nothing. A failing stat also refuses the file.
    if (!config.redisPassword.empty() && (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)))) {
        logLine("ServiceConfig::load", path + " holds a password but others may read it: chmod 600 " + path);
        return RESULT_BAD_ARGUMENT;
    }
    // The prefix is sent as zero-terminated text, so a zero byte inside it would end it early.
    if (config.replyPrefix.find('\0') != std::string::npos)
        return RESULT_BAD_ARGUMENT;
    return RESULT_OK;
}

// The default of -1 fails both tests and leaves the identifier's own rule alone. A threshold of 0
// counts as given, hence >= here but > for the rate.
void ServiceConfig::applyTo(Identifier& identifier) const
{
    if (falseAnswerRate > 0)
        identifier.setFalseAnswerRate(falseAnswerRate);
    if (minScore >= 0)
        identifier.setMinScore(minScore);
}

// Works on bytes, so a UTF-8 character becomes several escapes: "é" is C3 A9 and gives "%C3%A9".
// The loop variable must be unsigned, or c >> 4 would be a negative index for bytes above 127.
std::string urlEncode(const std::string& text)
{
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Goes through the pattern once, from left to right, and never looks at inserted values again: a
// song titled "{artist}" keeps that title. Braces around any other name are copied as they stand.
std::string fillTemplate(const std::string& pattern, const std::string& title, const std::string& artist,
                         const std::string& album, long long id, bool encode)
{
    const std::pair<const char*, std::string> values[]
        = { { "{title}", title }, { "{artist}", artist }, { "{album}", album }, { "{id}", std::to_string(id) } };
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            // Near the end compare sees only the characters that remain, so a cut-off "{tit" does
            // not match and is copied.
            if (pattern.compare(i, std::char_traits<char>::length(name), name) == 0) {
                out += encode ? urlEncode(value) : value;
                i += std::char_traits<char>::length(name);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += pattern[i++];
    }
    return out;
}

} // namespace idserver
