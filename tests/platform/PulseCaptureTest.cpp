#include "platform/Capture.h"
#include "platform/Device.h"
#include "platform/DeviceDriver.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/sdl/SdlAudio.h"
#include "platform/sdl/SdlCapture.h"
#include "platform/sdl/SdlSound.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/TestDevice.h"
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace platform;
using testing_support::findProgram;
using testing_support::PulseServer;
using testing_support::TemporaryFolder;

namespace {

class PulseCaptureTest : public ::testing::Test {
protected:
    void startServer(const std::vector<std::string>& modules = {})
    {
        server = std::make_unique<PulseServer>(folder.path(), modules);
        if (!server->available() || player.empty())
            GTEST_SKIP() << "pulseaudio and paplay are not installed (tools/packages/client.txt)";
        ASSERT_TRUE(server->running()) << testing_support::readFile(folder.path() / "pulse.log");
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        testing_support::writeFile(folder.path() / "sweep.wav", testing_support::makeWave(8000, 1, 16, sweep));
    }

    // A headless device on a manual clock with these sound backends.
    std::unique_ptr<Device> headlessDevice(std::unique_ptr<SdlCapture> capture,
                                           std::unique_ptr<SdlSound> sound = nullptr)
    {
        DeviceSettings settings;
        settings.root = folder.path();
        Backends backends;
        backends.display = std::make_unique<HeadlessDisplay>(240, 320);
        backends.clock = std::make_unique<ManualClock>();
        backends.capture = std::move(capture);
        backends.sound = std::move(sound);
        return std::make_unique<Device>(settings, std::move(backends));
    }

    // Records seconds of sound through the device's microphone while the
    // sweep plays into the null sink; empty when the recording failed.
    std::vector<int16_t> recordWhilePlaying(Device& device, double seconds)
    {
        // The player is ended, if it still plays, when it goes.
        std::unique_ptr<testing_support::ChildProcess> playing;
        return recordWhile(device, seconds, [&] {
            playing = std::make_unique<testing_support::ChildProcess>(
                std::vector<std::string> { player, (folder.path() / "sweep.wav").string() },
                std::map<std::string, std::string> {}, folder.path() / "paplay.log");
        });
    }

    // Records seconds of sound, starting play once the recording runs.
    std::vector<int16_t> recordWhile(Device& device, double seconds, const std::function<void()>& play)
    {
        DeviceDriver driver(device);
        std::vector<WaveHeader*> returned;
        Window* window = device.createWindow(u"TEST", u"Test",
                                             [&](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                                 if (message == MM_WIM_DATA)
                                                     returned.push_back(reinterpret_cast<WaveHeader*>(lParam));
                                                 return w.defWindowProc(message, wParam, lParam);
                                             });
        std::unique_ptr<WaveIn> waveIn;
        const WaveFormat format { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
        uint32_t opened = WaveIn::open(device, waveIn, WAVE_MAPPER, format, window, CALLBACK_WINDOW);
        EXPECT_EQ(opened, MMSYSERR_NOERROR);
        if (opened != MMSYSERR_NOERROR)
            return {};
        std::vector<int16_t> heard(size_t(seconds * 8000));
        WaveHeader header { reinterpret_cast<uint8_t*>(heard.data()), uint32_t(heard.size() * 2) };
        waveIn->prepareHeader(&header);
        waveIn->addBuffer(&header);
        waveIn->start();
        play();

        // Real sound: the full buffer comes back by itself.
        while (returned.empty() && driver.waitForPosted(std::chrono::seconds(10)))
            ;
        EXPECT_EQ(returned, std::vector<WaveHeader*> { &header });
        EXPECT_EQ(header.bytesRecorded, header.bufferLength);
        EXPECT_EQ(waveIn->close(), MMSYSERR_NOERROR);
        return returned.empty() ? std::vector<int16_t> {} : heard;
    }

    // Half a second of the sweep from its 0.5 s mark, found in heard
    // wherever the server's delays and the start of recording put it.
    double sweepCorrelation(const std::vector<int16_t>& heard)
    {
        std::vector<int16_t> part(sweep.begin() + 4000, sweep.end());
        return testing_support::bestCorrelation(part, heard, 2 * 8000, 4000);
    }

    TemporaryFolder folder;
    std::string player = findProgram("paplay");
    std::unique_ptr<PulseServer> server;
    std::vector<int16_t> sweep = testing_support::makeSweep(8000, 4.0, 300, 2500);
};

// The sound server's default source is the null sink's monitor here.
TEST_F(PulseCaptureTest, TheDefaultMicrophoneRecordsWhatTheSoundServerGives)
{
    startServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    std::unique_ptr<Device> owned = headlessDevice(std::make_unique<SdlCapture>());
    Device& device = *owned;

    std::vector<int16_t> heard = recordWhilePlaying(device, 3.0);
    ASSERT_FALSE(heard.empty());
    double correlation = sweepCorrelation(heard);
    EXPECT_GT(correlation, 0.8);
    std::printf("correlation of the recording with the played sweep: %.3f\n", correlation);
}

// With a microphone of its own as the default source (a 440 Hz tone),
// MELODEX_MIC=monitor still hears what is played.
TEST_F(PulseCaptureTest, TheMonitorSettingHearsTheOutputRatherThanTheMicrophone)
{
    startServer({ "module-sine-source source_name=melodex_mic rate=8000 frequency=440" });
    if (IsSkipped() || HasFatalFailure())
        return;
    testing_support::ChildProcess choose({ findProgram("pactl"), "set-default-source", "melodex_mic" }, {},
                                         folder.path() / "pactl.log");
    ASSERT_EQ(choose.wait(), 0);

    setenv("MELODEX_ROOT", folder.path().c_str(), 1);
    setenv("MELODEX_DISPLAY", "headless", 1);
    setenv("MELODEX_MIC", "monitor", 1);
    Platform platform;
    std::string error;
    ASSERT_EQ(openPlatform(melodexModule(), platform, error), 0) << error;
    std::vector<int16_t> heard = recordWhilePlaying(*platform.device, 3.0);
    for (const char* name : { "MELODEX_ROOT", "MELODEX_DISPLAY", "MELODEX_MIC", "PULSE_SOURCE" })
        unsetenv(name);
    ASSERT_FALSE(heard.empty());
    double correlation = sweepCorrelation(heard);
    EXPECT_GT(correlation, 0.8);
    std::printf("correlation of the monitor's recording with the played sweep: %.3f\n", correlation);

    // A device the server does not list cannot be opened.
    std::unique_ptr<Device> owned = headlessDevice(std::make_unique<SdlCapture>("No such microphone"));
    Device& device = *owned;
    // A title of its own: the platform above still shows the first window.
    Window* window = device.createWindow(u"TEST", u"Second", [](Window&, uint32_t, uintptr_t, intptr_t) { return 0; });
    std::unique_ptr<WaveIn> waveIn;
    const WaveFormat format { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
    EXPECT_EQ(WaveIn::open(device, waveIn, WAVE_MAPPER, format, window, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID)
        << testing_support::readFile(folder.path() / "pulse.log");
}

// A sound played in a window reaches the sound server, and the output is
// closed again on the device's clock once the sound has ended.
TEST_F(PulseCaptureTest, SoundsPlayThroughTheSoundServerAndReleaseTheOutputAfterwards)
{
    startServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    std::unique_ptr<Device> owned = headlessDevice(std::make_unique<SdlCapture>(), std::make_unique<SdlSound>());
    Device& device = *owned;
    // The streams playing into the sound server, one line each.
    auto outputs = [&] {
        std::string list = testing_support::runCommand({ findProgram("pactl"), "list", "short", "sink-inputs" });
        return std::count(list.begin(), list.end(), '\n');
    };

    std::vector<int16_t> heard = recordWhile(
        device, 2.0, [&] { EXPECT_TRUE(playSound(device, melodexModule(), SND_LISTENING, SND_RESOURCE | SND_ASYNC)); });
    ASSERT_FALSE(heard.empty());
    std::vector<int16_t> cue;
    std::string error;
    ASSERT_EQ(convertWaveToMicrophone(melodexModule().sound(SND_LISTENING), cue, error), 0) << error;
    ASSERT_GE(cue.size(), 8000u);
    std::vector<int16_t> part(cue.begin() + 2000, cue.end());
    double correlation = testing_support::bestCorrelation(part, heard, 8000, 2000);
    EXPECT_GT(correlation, 0.8);
    std::printf("correlation of the recording with the cue: %.3f\n", correlation);

    EXPECT_EQ(outputs(), 1) << "the cue's output is still open until the device clock says it ended";
    DeviceDriver(device).advanceClock(1250);
    EXPECT_EQ(outputs(), 0);
}

} // namespace
