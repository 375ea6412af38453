// What the built programs load when they start: Hopgate opens no window, no
// microphone, no internet and no modem, so the libraries behind those must
// not be loaded (and found, and relocated) each time it runs.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using testing_support::runCommand;

namespace {

// The shared libraries a program names as needed, as the dynamic loader reads them.
std::vector<std::string> neededLibraries(const std::string& program)
{
    std::istringstream dynamic(runCommand({ "readelf", "--dynamic", program }));
    std::vector<std::string> libraries;
    for (std::string line; std::getline(dynamic, line);) {
        size_t open = line.find("(NEEDED)");
        size_t start = line.find('[', open);
        size_t end = line.find(']', start);
        if (open != std::string::npos && start != std::string::npos && end != std::string::npos)
            libraries.push_back(line.substr(start + 1, end - start - 1));
    }
    return libraries;
}

bool needs(const std::vector<std::string>& libraries, const std::string& prefix)
{
    for (const auto& library : libraries)
        if (library.starts_with(prefix))
            return true;
    return false;
}

// The window and sounds, the window's X connection, drawing text and reading
// pictures, the internet, and the modem.
const char* const DEVICE_LIBRARIES[] = {
    "libSDL2", "libX11",  "libfreetype", "libfontconfig", "libpng",  "libturbojpeg",
    "libgif",  "libcurl", "libmm-glib",  "libgio-2.0",    "libglib", "libgobject-2.0",
};

TEST(LinkTest, HopgateNeedsNoneOfTheLibrariesBehindTheWindowPicturesInternetOrModem)
{
    std::vector<std::string> hopgate = neededLibraries(HOPGATE_BINARY);
    std::vector<std::string> melodex = neededLibraries(MELODEX_BINARY);
    // Both lists are read from the real files: Melodex does need the window's
    // library and the modem's, and both programs the C library.
    ASSERT_TRUE(needs(hopgate, "libc.so")) << "readelf read nothing from " << HOPGATE_BINARY;
    EXPECT_TRUE(needs(melodex, "libSDL2"));
    EXPECT_TRUE(needs(melodex, "libmm-glib"));
    for (const char* library : DEVICE_LIBRARIES)
        EXPECT_FALSE(needs(hopgate, library)) << "hopgate needs " << library;
}

} // namespace
