// The string tables are read by id at start-up: every id must be there once,
// the fixed texts must be exact, and the build fills in one placeholder.
#include "ResourceFiles.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(Strings, MelodexTableHoldsItsTexts)
{
    std::map<int, std::string> table = readTable("melodex/strings.txt");
    ASSERT_EQ(idsOf(table), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(table[1], "Melodex");
    EXPECT_EQ(table[2], "MELODEX");
    const std::string placeholder = "website:  @MELODEX_SUBSCRIPTION_URL@.  Enter";
    EXPECT_NE(table[5].find(placeholder), std::string::npos);
    EXPECT_EQ(table[5].find('@'), table[5].find(placeholder) + 10) << "one placeholder only";
    // The help texts separate their sentences with two spaces.
    for (int id : { 3, 4, 5 })
        EXPECT_FALSE(std::regex_search(table[id], std::regex("[.!?] [A-Z]"))) << "string " << id;
}

TEST(Strings, HopgateTableHoldsItsTitle)
{
    std::map<int, std::string> table = readTable("hopgate/strings.txt");
    ASSERT_EQ(idsOf(table), (std::vector<int> { 1 }));
    EXPECT_EQ(table[1], "ZKV_Help");
}

TEST(Strings, DesktopEntriesStartTheirProgram)
{
    for (std::string program : { "melodex", "hopgate" }) {
        std::vector<std::uint8_t> bytes = readBytes(resourcesDir() / program / (program + ".desktop"));
        std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << program;
        EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << program;
        EXPECT_NE(text.find("\nExec=" + program + "\n"), std::string::npos) << program;
        EXPECT_NE(text.find("\nIcon=" + program + "\n"), std::string::npos) << program;
    }
}
