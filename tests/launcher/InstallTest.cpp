// What `cmake --install` puts under a prefix: the programs, desktop entries a
// desktop accepts, and icons in the theme's sizes.
#include "platform/Images.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using testing_support::readFile;
using testing_support::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Gives the command's exit code, decoded from the wait status that std::system returns. A command
// ended by a signal gives -1, and one the shell cannot find gives 127, so neither passes for
// success.
int run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallTest, ThePrefixGetsTheProgramsValidDesktopEntriesAndSizedIcons)
{
    TemporaryFolder folder;
    // A prefix with characters that an entry's Exec key must quote or escape.
    fs::path prefix = folder.path() / "my apps $HOME 100%";
    // Single quotes keep the shell from splitting the prefix at its space or expanding $HOME. The
    // log lies outside the prefix and is shown when the install fails.
    ASSERT_EQ(run(std::string("'") + CMAKE_PROGRAM + "' --install '" + BUILD_FOLDER + "' --prefix '" + prefix.string()
                  + "' >'" + (folder.path() / "install.log").string() + "' 2>&1"),
              0)
        << readFile(folder.path() / "install.log");

    // The identification server is expected only in builds configured to include it.
    std::vector<std::string> programs = { "melodex", "hopgate" };
    if (MELODEX_IDSERVER_BUILT)
        programs.push_back("melodex-idserver");
    for (const auto& program : programs) {
        fs::path file = prefix / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(file)) << program;
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
    }

    fs::path applications = prefix / "share" / "applications";
    for (const char* entry : { "melodex.desktop", "hopgate.desktop" }) {
        fs::path file = applications / entry;
        ASSERT_TRUE(fs::exists(file)) << entry;
        // Needs desktop-file-validate on the PATH; without it the shell's 127 fails the check.
        EXPECT_EQ(run("desktop-file-validate '" + file.string() + "' >'" + (folder.path() / "validate.log").string()
                      + "' 2>&1"),
                  0)
            << entry << ": " << readFile(folder.path() / "validate.log");
        // Exec names the installed launcher by its full path, quoted, with
        // "$" escaped inside the quotes and "%" doubled.
        std::string text = readFile(file);
        // The C++ literal stands for two backslashes in the file. Reading the entry's string turns
        // them into one, unquoting the argument then yields a plain "$", and "%%" becomes "%". The
        // newlines at both ends make the whole line match, so extra arguments would fail.
        EXPECT_NE(text.find("\nExec=\"" + folder.path().string() + "/my apps \\\\$HOME 100%%/bin/hopgate\"\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(readFile(applications / "melodex.desktop").find("\nIcon=melodex\n"), std::string::npos);

    for (const char* program : { "melodex", "hopgate" })
        for (int32_t size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
            // The folder's name and the image's real size must agree: size 48 is looked up in
            // 48x48/apps and must measure 48 by 48.
            std::string folderName = std::to_string(size) + "x" + std::to_string(size);
            auto icon = platform::readPng(prefix / "share" / "icons" / "hicolor" / folderName / "apps"
                                          / (std::string(program) + ".png"));
            ASSERT_TRUE(icon) << program << " " << size;
            EXPECT_EQ(icon->width(), size) << program;
            EXPECT_EQ(icon->height(), size) << program;
        }
}

} // namespace
