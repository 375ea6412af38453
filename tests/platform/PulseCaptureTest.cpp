#include "platform/Capture.h"
#include "platform/Device.h"
#include "platform/DeviceDriver.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/sdl/SdlCapture.h"
#include "support/TestDevice.h"
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;
using testing_support::TemporaryFolder;

namespace {

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Starts a program with the test's environment; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A sound server of the test's own: a private socket, a null sink whose
// monitor is the default source, and nothing of the user's session.
class PulseServer {
public:
    explicit PulseServer(const std::filesystem::path& folder)
        : m_program(findProgram("pulseaudio"))
        , m_socket(folder / "native")
    {
        if (m_program.empty())
            return;
        std::filesystem::create_directories(folder / "run");
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (folder / "run" / "pulse").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + m_socket.string()).c_str(), 1);
        // Started as a daemon, pulseaudio returns once the server is ready.
        pid_t pid = spawn({ m_program, "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes",
                            "--log-target=file:" + (folder / "pulse.log").string(), "-L",
                            "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string(), "-L",
                            "module-null-sink sink_name=melodex_test rate=44100 channels=2" });
        m_running = pid > 0 && waitFor(pid) == 0;
    }
    ~PulseServer()
    {
        if (m_running)
            waitFor(spawn({ m_program, "--kill" }));
    }
    bool available() const { return !m_program.empty(); }
    bool running() const { return m_running; }

private:
    std::string m_program;
    std::filesystem::path m_socket;
    bool m_running = false;
};

// The program's default microphone against a real sound server: a sweep
// played into the null sink is recorded from its monitor.
TEST(PulseCaptureTest, TheDefaultMicrophoneRecordsWhatTheSoundServerPlays)
{
    std::string player = findProgram("paplay");
    TemporaryFolder folder;
    PulseServer server(folder.path());
    if (!server.available() || player.empty())
        GTEST_SKIP() << "pulseaudio and paplay are not installed (tools/packages/client.txt)";
    ASSERT_TRUE(server.running()) << testing_support::readFile(folder.path() / "pulse.log");
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);

    std::vector<int16_t> sweep = testing_support::makeSweep(8000, 4.0, 300, 2500);
    testing_support::writeFile(folder.path() / "sweep.wav", testing_support::makeWave(8000, 1, 16, sweep));

    DeviceSettings settings;
    settings.root = folder.path();
    Backends backends;
    backends.display = std::make_unique<HeadlessDisplay>(240, 320);
    backends.clock = std::make_unique<ManualClock>();
    backends.capture = std::make_unique<SdlCapture>();
    Device device(settings, std::move(backends));
    DeviceDriver driver(device);
    std::vector<WaveHeader*> returned;
    Window* window
        = device.createWindow(u"TEST", u"Test", [&](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
              if (message == MM_WIM_DATA)
                  returned.push_back(reinterpret_cast<WaveHeader*>(lParam));
              return w.defWindowProc(message, wParam, lParam);
          });

    std::unique_ptr<WaveIn> waveIn;
    const WaveFormat format { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
    ASSERT_EQ(WaveIn::open(device, waveIn, WAVE_MAPPER, format, window, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    std::vector<int16_t> heard(3 * 8000);
    WaveHeader header { reinterpret_cast<uint8_t*>(heard.data()), uint32_t(heard.size() * 2) };
    ASSERT_EQ(waveIn->prepareHeader(&header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveIn->addBuffer(&header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveIn->start(), MMSYSERR_NOERROR);
    pid_t playing = spawn({ player, (folder.path() / "sweep.wav").string() });
    ASSERT_GT(playing, 0);

    // Three seconds of real sound: the full buffer comes back by itself.
    while (returned.empty() && driver.waitForPosted(std::chrono::seconds(10)))
        ;
    kill(playing, SIGTERM);
    waitFor(playing);
    ASSERT_EQ(returned, std::vector<WaveHeader*> { &header });
    EXPECT_EQ(header.bytesRecorded, header.bufferLength);
    EXPECT_EQ(waveIn->close(), MMSYSERR_NOERROR);

    // Half a second of the sweep from its 0.5 s mark turns up in the
    // recording, wherever the server's delays and the start of recording
    // put it.
    std::vector<int16_t> part(sweep.begin() + 4000, sweep.end());
    double correlation = testing_support::bestCorrelation(part, heard, 2 * 8000, 4000);
    EXPECT_GT(correlation, 0.8);
    std::printf("correlation of the recording with the played sweep: %.3f\n", correlation);
}

} // namespace
