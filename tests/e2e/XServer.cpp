/*
 * Runs a private Xvfb process and lets a test look at its screen and type at it. The constructor
 * leaves a display name behind, which the xdotool calls then pass as DISPLAY; the picture comes
 * straight from the framebuffer file in the temporary folder, without an X connection. A caller
 * checks ready() first, gets a window id from findWindow() and hands it to geometry() or
 * pressKey(). Results are not cached, so a test can poll.
 */
#include "XServer.h"

#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace testing_support {

namespace {

uint32_t bigEndian32(const std::string& bytes, size_t offset)
{
    // The inner cast matters where char is signed: 0x80 would otherwise widen to 0xFFFFFF80 and
    // spoil the bytes beside it.
    auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[offset + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

} // namespace

XServer::XServer()
{
    // Xvfb picks a free display number and writes it to the descriptor given.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    std::string fd = std::to_string(pipeEnds[1]);
    m_server = std::make_unique<ChildProcess>(std::vector<std::string> { "Xvfb", "-displayfd", fd, "-screen", "0",
                                                                         "1024x768x24", "-fbdir",
                                                                         m_folder.path().string(), "-nolisten", "tcp" },
                                              std::map<std::string, std::string> {}, m_folder.path() / "xvfb.out");
    // With this copy of the write end still open, the read below would never see end of file if
    // Xvfb died early.
    close(pipeEnds[1]);
    std::string number;
    char c;
    // "99" and a newline give ":99"; end of file before a digit leaves m_display empty, which
    // ready() reports as failure.
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(pipeEnds[0]);
    if (!number.empty())
        m_display = ":" + number;
}

std::unique_ptr<platform::Bitmap> XServer::screen() const
{
    // The server keeps its framebuffer as an X window dump: a big-endian
    // header, a colour map, then the pixels (here 32 bits, blue first).
    std::string dump = readFile(m_folder.path() / "Xvfb_screen0");
    if (dump.size() < 100)
        return nullptr;
    uint32_t headerSize = bigEndian32(dump, 0), width = bigEndian32(dump, 16), height = bigEndian32(dump, 20);
    uint32_t bitsPerPixel = bigEndian32(dump, 44), bytesPerLine = bigEndian32(dump, 48);
    uint32_t colours = bigEndian32(dump, 76);
    // A colour map entry takes 12 bytes, so 256 colours put the pixels 3072 bytes after the
    // header.
    size_t start = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || dump.size() < start + size_t(bytesPerLine) * height)
        return nullptr;
    auto bitmap = std::make_unique<platform::Bitmap>(int32_t(width), int32_t(height));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(dump.data() + start + size_t(y) * bytesPerLine + x * 4);
            bitmap->setPixel(int32_t(x), int32_t(y), platform::rgb(p[2], p[1], p[0]));
        }
    return bitmap;
}

std::optional<std::string> XServer::findWindow(const std::string& title) const
{
    // xdotool takes the name as a regular expression; without the anchors a longer title
    // containing this one would match too.
    std::string found = runCommand({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" },
                                   { { "DISPLAY", m_display } });
    std::istringstream lines(found);
    std::string first;
    if (!std::getline(lines, first) || first.empty())
        return std::nullopt;
    return first;
}

std::optional<XServer::Geometry> XServer::geometry(const std::string& window) const
{
    std::string shell = runCommand({ "xdotool", "getwindowgeometry", "--shell", window }, { { "DISPLAY", m_display } });
    Geometry g;
    std::istringstream lines(shell);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        auto value = [&](const char* name, int32_t& field) {
            if (line.rfind(name, 0) == 0) {
                field = std::stoi(line.substr(std::strlen(name)));
                ++seen;
            }
        };
        value("X=", g.x);
        value("Y=", g.y);
        value("WIDTH=", g.width);
        value("HEIGHT=", g.height);
    }
    if (seen != 4)
        return std::nullopt;
    return g;
}

bool XServer::pressKey(const std::string& window, const std::string& key) const
{
    std::map<std::string, std::string> environment { { "DISPLAY", m_display } };
    // The key goes to whichever window has the focus, so --sync waits until the focus has really
    // moved.
    runCommand({ "xdotool", "windowfocus", "--sync", window }, environment);
    TemporaryFolder folder;
    ChildProcess typing({ "xdotool", "key", "--delay", "50", key }, environment, folder.path() / "out");
    return typing.wait() == 0;
}

} // namespace testing_support
