// artgen is the only source of the committed pictures, sounds and icons: running
// it again must give the same bytes, and it must not leave committed files stale.
#include "ResourceFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace fs = std::filesystem;
using resources_test::readBytes;
using resources_test::resourcesDir;

namespace {

// Runs artgen through the shell with its error output hidden and returns the exit code, or -1 when
// the shell did not end normally. The arguments go in as they are, so a caller quotes its own
// paths.
int runArtgen(const std::string& arguments)
{
    std::string command = std::string("'") + ARTGEN_PATH + "' " + arguments + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp overwrites the six X's in place, so the string must be writable and holds the
        // real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "artgen-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~ScratchFolder()
    {
        // An empty path means the folder was never made, so there is nothing to remove.
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The generated part of the tree, as paths relative to its root.
std::set<fs::path> generatedFiles(const fs::path& root)
{
    std::set<fs::path> files;
    // A missing folder adds no entries instead of throwing, so it shows up as a difference between
    // the two sets.
    for (const char* folder : { "melodex/images", "melodex/sounds", "melodex/icons", "hopgate/icons" })
        if (fs::exists(root / folder))
            for (const auto& entry : fs::directory_iterator(root / folder))
                files.insert(fs::relative(entry.path(), root));
    // The icons are named one by one because their folders also hold files such as strings.txt.
    for (const char* icon : { "melodex/icon.png", "hopgate/icon.png" })
        if (fs::exists(root / icon))
            files.insert(icon);
    return files;
}

} // namespace

TEST(Generator, RegeneratesExactlyTheCommittedFiles)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_EQ(runArtgen("'" + scratch.path().string() + "'"), 0);

    std::set<fs::path> fresh = generatedFiles(scratch.path());
    // Comparing whole sets catches both a committed file that artgen no longer makes and a new one
    // that was not committed.
    EXPECT_EQ(fresh, generatedFiles(resourcesDir())) << "committed art differs from what artgen makes";
    for (const fs::path& file : fresh)
        EXPECT_TRUE(readBytes(scratch.path() / file) == readBytes(resourcesDir() / file))
            << file << " differs from the committed copy; run artgen on resources/ and commit";
}

TEST(Generator, WritesAContactSheet)
{
    ScratchFolder scratch;
    fs::path sheet = scratch.path() / "sheet.png";
    ASSERT_EQ(runArtgen("--contact-sheet '" + sheet.string() + "'"), 0);
    std::vector<std::uint8_t> bytes = readBytes(sheet);
    const std::vector<std::uint8_t> pngSignature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // A missing sheet reads as empty and stops here, before std::equal could run past the end.
    ASSERT_GT(bytes.size(), pngSignature.size());
    EXPECT_TRUE(std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin()));
}

TEST(Generator, RefusesWrongArguments)
{
    // The shell splits "one two" into two arguments.
    for (const char* arguments : { "", "--contact-sheet", "--bogus out", "one two" })
        EXPECT_EQ(runArtgen(arguments), 2) << "arguments: " << arguments;
}
