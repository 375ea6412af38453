// The string tables are read by id at start-up: every id must be there once,
// the fixed texts must be exact, and the build fills in one placeholder.
#include "ResourceFiles.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>

using resources_test::readBytes;
using resources_test::resourcesDir;

namespace {

// Reads "<id><TAB><text>" lines; a malformed or repeated line is a failure.
std::map<int, std::string> readTable(const std::string& file)
{
    std::vector<std::uint8_t> bytes = readBytes(resourcesDir() / file);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::map<int, std::string> table;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, std::regex("([0-9]+)\t([^\t\r]*)"))) {
            ADD_FAILURE() << file << ": malformed line: " << line;
            continue;
        }
        EXPECT_TRUE(table.emplace(std::stoi(match[1]), match[2]).second) << file << ": id repeated: " << match[1];
    }
    return table;
}

std::vector<int> idsOf(const std::map<int, std::string>& table)
{
    std::vector<int> ids;
    for (const auto& [id, text] : table)
        ids.push_back(id);
    return ids;
}

template<std::size_t N> std::vector<int> idsOf(const NumberedResource (&named)[N])
{
    std::vector<int> ids;
    for (const NumberedResource& resource : named)
        ids.push_back(resource.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(Strings, TablesHoldExactlyTheNamedStrings)
{
    EXPECT_EQ(idsOf(readTable("melodex/strings.txt")), idsOf(MELODEX_STRINGS));
    EXPECT_EQ(idsOf(readTable("hopgate/strings.txt")), idsOf(HOPGATE_STRINGS));
}

TEST(Strings, MelodexTableHoldsItsTexts)
{
    std::map<int, std::string> table = readTable("melodex/strings.txt");
    ASSERT_EQ(idsOf(table), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(table[STR_WINDOW_TITLE], "Melodex");
    EXPECT_EQ(table[STR_WINDOW_CLASS], "MELODEX");
    const std::string placeholder = "website:  @MELODEX_SUBSCRIPTION_URL@.  Enter";
    const std::string& subscription = table[STR_HELP_SUBSCRIPTION];
    EXPECT_NE(subscription.find(placeholder), std::string::npos);
    EXPECT_EQ(subscription.find('@'), subscription.find(placeholder) + 10) << "one placeholder only";
    // The help texts separate their sentences with two spaces.
    for (int id : { STR_HELP_IDING_A_SONG, STR_HELP_RECOMMENDATIONS, STR_HELP_SUBSCRIPTION })
        EXPECT_FALSE(std::regex_search(table[id], std::regex("[.!?] [A-Z]"))) << "string " << id;
}

TEST(Strings, HopgateTableHoldsItsTitle)
{
    std::map<int, std::string> table = readTable("hopgate/strings.txt");
    ASSERT_EQ(idsOf(table), (std::vector<int> { 1 }));
    EXPECT_EQ(table[STR_HOPGATE_TITLE], "ZKV_Help");
}

// Both entries start Melodex through the launcher, which brings a running one
// forward; installation fills in the launcher's full path.
TEST(Strings, DesktopEntriesStartTheLauncher)
{
    for (std::string program : { "melodex", "hopgate" }) {
        std::vector<std::uint8_t> bytes = readBytes(resourcesDir() / program / (program + ".desktop"));
        std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << program;
        EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << program;
        EXPECT_NE(text.find("\nExec=@HOPGATE_EXEC@\n"), std::string::npos) << program;
        EXPECT_NE(text.find("\nIcon=" + program + "\n"), std::string::npos) << program;
    }
}
