// Melodex as a desktop user meets it, in its own processes: options, two
// starts at the same moment, and a real window on a virtual X server (closed,
// minimised and brought back).
#include "support/ChildProcess.h"
#include "support/TestDevice.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

extern char** environ;

using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::programOutput;
using testing_support::readFile;
using testing_support::settingsOf;
using testing_support::TemporaryFolder;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr char STARTED[] = "Melodex starting up\r\n";

TEST(DesktopTest, HelpAndVersionPrintAndEndOtherArgumentsAreAnError)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output; // the start of what is printed
    };
    const Case cases[] = {
        { { "--help" }, 0, "Usage: melodex [--help | --version | --export-history [FILE]]\n" },
        { { "--version" }, 0, "Melodex version 1.2.0\n" },
        { { "--verbose" }, 2, "melodex: unknown argument '--verbose'" },
        { { "song.wav" }, 2, "melodex: unknown argument 'song.wav'" },
        { { "--help", "--version" }, 2, "melodex: unknown argument '--help'" },
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        // No display of any kind: the options never open one.
        std::vector<std::string> command { MELODEX_BINARY };
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess melodex(command, settingsOf({ "MELODEX_ROOT=" + (folder.path() / "root").string(), "DISPLAY=" }),
                             folder.path() / "out");
        EXPECT_EQ(melodex.wait(), c.status) << c.arguments[0];
        EXPECT_EQ(readFile(folder.path() / "out").rfind(c.output, 0), 0u)
            << c.arguments[0] << ": " << readFile(folder.path() / "out");
        EXPECT_FALSE(fs::exists(folder.path() / "root")) << c.arguments[0];
    }
}

// The README's table of settings is what users are told to set: --help names
// each of them on a line of its own (the ones for ./run alone aside).
TEST(DesktopTest, HelpNamesEverySettingTheReadmeTellsUsersToSet)
{
    std::ifstream readme(MELODEX_README);
    std::vector<std::string> settings;
    for (std::string line; std::getline(readme, line);)
        if (line.rfind("| `MELODEX_", 0) == 0 && line.find("(`./run` only)") == std::string::npos)
            settings.push_back(line.substr(3, line.find('`', 3) - 3));
    ASSERT_GE(settings.size(), 8u) << "the README's table of settings";

    TemporaryFolder folder;
    ChildProcess melodex({ MELODEX_BINARY, "--help" }, settingsOf({ "DISPLAY=" }), folder.path() / "out");
    ASSERT_EQ(melodex.wait(), 0);
    std::string help = programOutput(folder.path() / "out");
    for (const std::string& setting : settings)
        EXPECT_NE(help.find("\n  " + setting + " "), std::string::npos) << setting << " in:\n" << help;
}

TEST(DesktopTest, TwoStartsAtTheSameMomentLeaveExactlyOneRunning)
{
    // Six pairs at once, each pair on its own device root. A program that
    // runs goes on until the test says, so two of a pair that both ran would
    // have run together.
    constexpr int PAIRS = 6;
    TemporaryFolder folder;
    writeFile(folder.path() / "script.txt", "until " + (folder.path() / "go").string() + "\n");
    std::vector<std::unique_ptr<ChildProcess>> programs;
    for (int pair = 0; pair < PAIRS; ++pair)
        for (int side = 0; side < 2; ++side) {
            std::string name = std::to_string(pair);
            programs.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string> { MELODEX_BINARY },
                settingsOf({ "MELODEX_ROOT=" + (folder.path() / name).string(), "MELODEX_DISPLAY=headless",
                             "MELODEX_SCRIPT=" + (folder.path() / "script.txt").string() }),
                folder.path() / (name + "-" + std::to_string(side) + ".out")));
        }
    // One of each pair ends at once; then the others may end too.
    EXPECT_TRUE(eventually([&] {
        return std::count_if(programs.begin(), programs.end(), [](auto& p) { return !p->running(); }) >= PAIRS;
    }));
    writeFile(folder.path() / "go", "");
    for (auto& program : programs)
        EXPECT_EQ(program->wait(), 0);
    for (int pair = 0; pair < PAIRS; ++pair) {
        int ran = 0;
        for (int side = 0; side < 2; ++side) {
            std::string output
                = programOutput(folder.path() / (std::to_string(pair) + "-" + std::to_string(side) + ".out"));
            EXPECT_TRUE(output == STARTED || output.empty()) << output;
            ran += output == STARTED;
        }
        EXPECT_EQ(ran, 1) << "pair " << pair;
    }
}

TEST(DesktopTest, AWindowThatCannotOpenIsAnErrorNeverAHiddenHeadlessRun)
{
    TemporaryFolder folder;
    std::string nowhere = ":" + std::to_string(9000 + getpid() % 1000);
    const std::pair<std::string, std::string> cases[] = {
        { nowhere, "melodex: cannot open a window: no display server answers at DISPLAY=" + nowhere },
        { "", "melodex: cannot open a window: no display server is named (DISPLAY, WAYLAND_DISPLAY)" },
    };
    for (const auto& [display, reason] : cases) {
        // No runtime folder either, as in a bare session: nothing is said
        // about it (the Wayland library would) before the program's reason.
        ChildProcess melodex({ MELODEX_BINARY },
                             settingsOf({ "MELODEX_ROOT=" + (folder.path() / "root").string(), "DISPLAY=" + display,
                                          "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" }),
                             folder.path() / "out");
        EXPECT_EQ(melodex.wait(std::chrono::seconds(10)), 2) << "DISPLAY=" << display;
        // The first line is the program's, and its only one.
        std::string output = programOutput(folder.path() / "out");
        size_t start = output.find("melodex:");
        ASSERT_NE(start, std::string::npos) << output;
        EXPECT_EQ(start, 0u) << output;
        std::string line = output.substr(start, output.find('\n', start) + 1 - start);
        EXPECT_EQ(line.rfind(reason, 0), 0u) << output;
        EXPECT_NE(line.find("; MELODEX_DISPLAY=headless runs without one\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("melodex:", start + 1), std::string::npos) << "one line of the program's own";
        EXPECT_FALSE(fs::exists(folder.path() / "root" / "Application Data")) << "nothing was started";
    }
}

// A virtual X server for the duration of a test, on a display number it picks.
class VirtualScreen {
public:
    VirtualScreen()
    {
        // Servers of other sessions may share the abstract socket names while
        // not sharing /tmp: a number is only tried when neither shows it in use.
        // Those sessions may run this very test under the same process id, so
        // the first number tried is drawn at random.
        int first = 100 + int(std::random_device {}() % 4000);
        for (int number = first; number < first + 40 && !m_connection; ++number)
            if (!inUse(number))
                start(number);
        // Windows come and go under the test's feet: a request about one that
        // is gone fails, and the test looks again.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~VirtualScreen()
    {
        if (m_connection)
            XCloseDisplay(m_connection);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& name() const { return m_display; }
    Display* connection() const { return m_connection; }

    // The top-level window titled title, or 0.
    Window find(const std::string& title) const
    {
        ::Window root = DefaultRootWindow(m_connection), parent = 0, *children = nullptr;
        unsigned int count = 0;
        ::Window found = 0;
        if (XQueryTree(m_connection, root, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(m_connection, children[i], &name) && name) {
                    if (title == name)
                        found = children[i];
                    XFree(name);
                }
            }
            XFree(children);
        }
        return found;
    }
    bool isViewable(::Window window) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(m_connection, window, &attributes) && attributes.map_state == IsViewable;
    }
    // What a window manager does when the user clicks the close button.
    void closeButton(::Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_connection, window, False, NoEventMask, &event);
        XFlush(m_connection);
    }
    // What xdotool windowclose, or a window manager killing a client, does:
    // another program destroys the window.
    void destroy(::Window window) const
    {
        XDestroyWindow(m_connection, window);
        XFlush(m_connection);
    }
    // What a window manager does when the user minimises a window: marks it
    // hidden and takes it off the screen.
    void minimise(::Window window) const
    {
        Atom state = XInternAtom(m_connection, "_NET_WM_STATE", False);
        Atom hidden = XInternAtom(m_connection, "_NET_WM_STATE_HIDDEN", False);
        XChangeProperty(m_connection, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&hidden), 1);
        XUnmapWindow(m_connection, window);
        XFlush(m_connection);
    }

private:
    static bool inUse(int number)
    {
        return fs::exists("/tmp/.X" + std::to_string(number) + "-lock") || abstractSocketOwner(number) != NO_SERVER;
    }

    // The process that listens on the display's abstract socket, which is
    // where clients connect first: 0 when it lives outside this process's
    // view (another session), NO_SERVER when nothing listens.
    static constexpr pid_t NO_SERVER = -1;
    static pid_t abstractSocketOwner(int number)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size()); // abstract: a leading zero byte
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        pid_t owner = NO_SERVER;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof(sa_family_t) + 1 + name.size())) == 0) {
            ucred peer {};
            socklen_t size = sizeof peer;
            owner = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
        }
        ::close(fd);
        return owner;
    }

    void start(int number)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string display = ":" + std::to_string(number);
        const char* args[]
            = { "Xvfb", display.c_str(), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24" };
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        bool spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The server writes its display number once it accepts connections,
        // and nothing when it gives up.
        char written[16] = {};
        bool up = spawned && read(ready[0], written, sizeof written - 1) > 0;
        ::close(ready[0]);
        // A server of another session may have taken the abstract socket
        // between the look and the start; ours then listens on its file
        // socket alone while clients (this test and the program) would reach
        // the other one. Only a server that owns the abstract socket is used.
        if (up && abstractSocketOwner(number) == m_pid)
            m_connection = XOpenDisplay(display.c_str());
        if (m_connection) {
            m_display = display;
        } else if (spawned) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    pid_t m_pid = 0;
    std::string m_display;
    Display* m_connection = nullptr;
};

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.connection()) << "Xvfb could not be started (display \"" << screen.name() << "\")";
    }
    std::map<std::string, std::string> settings(const std::string& display) const
    {
        return settingsOf({ "MELODEX_ROOT=" + (folder.path() / "root").string(), "DISPLAY=" + display,
                            "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=" });
    }
    fs::path file(const char* name) const { return folder.path() / name; }

    TemporaryFolder folder;
    VirtualScreen screen;
};

// The close button ends the program with zero; so does another program
// destroying the window, with no report of the requests about the window
// that failed once it was gone.
TEST_F(DesktopWindowTest, TheCloseButtonOrADestroyedWindowEndsTheProgramWithZero)
{
    const std::pair<const char*, void (VirtualScreen::*)(::Window) const> ways[] = {
        { "the close button", &VirtualScreen::closeButton },
        { "destroyed by another program", &VirtualScreen::destroy },
    };
    for (const auto& [way, act] : ways) {
        ChildProcess melodex({ MELODEX_BINARY }, settings(screen.name()), file("out"));
        ::Window window = 0;
        ASSERT_TRUE(eventually([&] { return (window = screen.find("Melodex")) && screen.isViewable(window); })) << way;
        (screen.*act)(window);
        EXPECT_EQ(melodex.wait(std::chrono::seconds(10)), 0) << way;
        EXPECT_EQ(programOutput(file("out")), STARTED) << way;
    }
}

TEST_F(DesktopWindowTest, ASecondStartBringsBackAMinimisedWindow)
{
    ChildProcess melodex({ MELODEX_BINARY }, settings(screen.name()), file("out"));
    ::Window window = 0;
    ASSERT_TRUE(eventually([&] { return (window = screen.find("Melodex")) && screen.isViewable(window); }));
    screen.minimise(window);
    ASSERT_TRUE(eventually([&] { return !screen.isViewable(window); }));

    ChildProcess second({ MELODEX_BINARY }, settings(screen.name()), file("second.out"));
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(programOutput(file("second.out")), "");
    EXPECT_TRUE(eventually([&] { return screen.isViewable(window); })) << "the minimised window is back";

    screen.closeButton(window);
    EXPECT_EQ(melodex.wait(std::chrono::seconds(10)), 0);
}

} // namespace
