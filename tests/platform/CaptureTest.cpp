/*
 * Exercises recording and sound playback on a device whose clock the tests move by hand. The
 * CaptureTest fixture opens a WaveIn that reports to a window, and that window's procedure
 * collects the finished buffers in the order they come back. Advancing the clock fills buffers,
 * while those handed back by stop and reset arrive once pending messages are dispatched. Other
 * tests read WAV files as microphone input at 8000 Hz mono, or set MELODEX_MIC and see which
 * microphone the platform opens.
 */
#include "platform/Capture.h"
#include "platform/Platform.h"
#include "platform/Sound.h"
#include "platform/sdl/SdlAudio.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "support/TestDevice.h"
#include "support/WaveFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

using namespace platform;
using testing_support::makeSweep;
using testing_support::makeWave;
using testing_support::TemporaryFolder;
using testing_support::TestDevice;

namespace {

// The fields depend on each other: one 16-bit channel makes 2 bytes per sample, and 8000 samples a
// second make 16000 bytes. One millisecond is therefore 8 samples or 16 bytes, the figure behind
// the buffer sizes below.
constexpr WaveFormat PCM_8K_MONO { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };

struct CaptureTest : ::testing::Test {
    CaptureTest()
    {
        window = device->createWindow(u"TEST", u"Test",
                                      [this](Window& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                          // The message carries the address of the caller's own
                                          // header in lParam. Keeping the pointers lets tests
                                          // check which buffer came back, and in what order.
                                          if (message == MM_WIM_DATA)
                                              returned.push_back(reinterpret_cast<WaveHeader*>(lParam));
                                          return w.defWindowProc(message, wParam, lParam);
                                      });
    }
    std::unique_ptr<WaveIn> open()
    {
        std::unique_ptr<WaveIn> waveIn;
        // A failed open is reported without ending the test, and the caller then gets a null
        // pointer.
        EXPECT_EQ(WaveIn::open(*device, waveIn, WAVE_MAPPER, PCM_8K_MONO, window, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        return waveIn;
    }

    // The order of the members matters: device is built from the folder's path, and being declared
    // later it is destroyed before the folder.
    TemporaryFolder root;
    TestDevice device { root.path() };
    Window* window = nullptr;
    std::vector<WaveHeader*> returned;
};

TEST_F(CaptureTest, OpenChecksDeviceCallbackAndFormat)
{
    // Builds a variant of the valid format with one field changed, so that a rejected case has a
    // single reason.
    auto format = [](auto change) {
        WaveFormat f = PCM_8K_MONO;
        change(f);
        return f;
    };
    const struct {
        uint32_t deviceId;
        WaveFormat format;
        bool withWindow;
        uint32_t flags;
        uint32_t expected;
    } cases[] = {
        { WAVE_MAPPER, PCM_8K_MONO, true, CALLBACK_WINDOW, MMSYSERR_NOERROR },
        { 0, PCM_8K_MONO, true, CALLBACK_WINDOW, MMSYSERR_NOERROR },
        { 3, PCM_8K_MONO, true, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID },
        { WAVE_MAPPER, PCM_8K_MONO, false, CALLBACK_WINDOW, MMSYSERR_INVALFLAG },
        { WAVE_MAPPER, PCM_8K_MONO, true, 0, MMSYSERR_INVALFLAG },
        { WAVE_MAPPER, format([](WaveFormat& f) { f.samplesPerSec = 44100; }), true, CALLBACK_WINDOW,
          WAVERR_BADFORMAT },
        { WAVE_MAPPER, format([](WaveFormat& f) { f.channels = 2; }), true, CALLBACK_WINDOW, WAVERR_BADFORMAT },
        { WAVE_MAPPER, format([](WaveFormat& f) { f.bitsPerSample = 8; }), true, CALLBACK_WINDOW, WAVERR_BADFORMAT },
        { WAVE_MAPPER, format([](WaveFormat& f) { f.formatTag = 3; }), true, CALLBACK_WINDOW, WAVERR_BADFORMAT },
    };
    for (const auto& c : cases) {
        std::unique_ptr<WaveIn> waveIn;
        EXPECT_EQ(WaveIn::open(*device, waveIn, c.deviceId, c.format, c.withWindow ? window : nullptr, c.flags),
                  c.expected);
        // A WaveIn must be handed out exactly when opening succeeds.
        EXPECT_EQ(waveIn != nullptr, c.expected == MMSYSERR_NOERROR);
    }
    // A backend's own failure is handed on as it is.
    device.capture->setOpenFailure(MMSYSERR_ALLOCATED);
    std::unique_ptr<WaveIn> waveIn;
    EXPECT_EQ(WaveIn::open(*device, waveIn, WAVE_MAPPER, PCM_8K_MONO, window, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveIn, nullptr);
}

TEST_F(CaptureTest, BuffersFillInOrderOnTheDeviceClockAndComeBackWhenFull)
{
    // A rising ramp makes each sample's value equal its position, so a skipped, repeated or
    // swapped stretch shows up in the comparison.
    std::vector<int16_t> heard(2000);
    for (size_t i = 0; i < heard.size(); ++i)
        heard[i] = int16_t(i);
    device.capture->setSamples(heard);
    auto waveIn = open();
    std::vector<int16_t> first(400), second(400); // 50 ms each
    WaveHeader a { reinterpret_cast<uint8_t*>(first.data()), 800 },
        b { reinterpret_cast<uint8_t*>(second.data()), 800 };
    // A header has to be prepared before it can be queued, so this first attempt is refused and
    // leaves the queue empty.
    EXPECT_EQ(waveIn->addBuffer(&a), WAVERR_UNPREPARED);
    EXPECT_EQ(waveIn->prepareHeader(nullptr), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveIn->prepareHeader(&a), MMSYSERR_NOERROR);
    ASSERT_EQ(waveIn->prepareHeader(&b), MMSYSERR_NOERROR);
    // The order of queueing decides the order of filling: a receives samples 0 to 399 and b 400 to
    // 799.
    ASSERT_EQ(waveIn->addBuffer(&a), MMSYSERR_NOERROR);
    ASSERT_EQ(waveIn->addBuffer(&b), MMSYSERR_NOERROR);
    EXPECT_EQ(a.flags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(waveIn->start(), MMSYSERR_NOERROR);

    // By now a's 50 ms have passed, yet nothing is returned, because the samples arrive in blocks
    // of 100 ms. One such block fills both buffers at once.
    device.advanceClock(99);
    EXPECT_TRUE(returned.empty()) << "the first 100 ms are handed over at 100 ms";
    device.advanceClock(1);
    ASSERT_EQ(returned, (std::vector<WaveHeader*> { &a, &b }));
    EXPECT_EQ(a.bytesRecorded, 800u);
    // Returning a buffer exchanges the queued flag for the done flag, while the prepared flag
    // stays.
    EXPECT_EQ(a.flags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(first, std::vector<int16_t>(heard.begin(), heard.begin() + 400));
    EXPECT_EQ(second, std::vector<int16_t>(heard.begin() + 400, heard.begin() + 800));
    EXPECT_EQ(waveIn->close(), MMSYSERR_NOERROR);
    // The first close ends the handle's life, so a second one is refused instead of being ignored.
    EXPECT_EQ(waveIn->close(), MMSYSERR_INVALHANDLE);
}

TEST_F(CaptureTest, StopReturnsThePartlyFilledBufferAndResetTheRest)
{
    auto waveIn = open();
    // Each buffer holds a full second, 16000 bytes, so 300 ms of recording leave the first partly
    // filled and the second untouched.
    std::vector<int16_t> first(8000), second(8000);
    WaveHeader a { reinterpret_cast<uint8_t*>(first.data()), 16000 },
        b { reinterpret_cast<uint8_t*>(second.data()), 16000 };
    for (WaveHeader* h : { &a, &b }) {
        waveIn->prepareHeader(h);
        waveIn->addBuffer(h);
    }
    waveIn->start();
    device.advanceClock(300);
    // Closing is refused while buffers are still queued, and the handle stays usable for the calls
    // that follow.
    EXPECT_EQ(waveIn->close(), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveIn->stop(), MMSYSERR_NOERROR);
    // The buffer comes back as a window message, so it appears in returned only after dispatching.
    // The same holds after reset.
    device.dispatchPending();
    ASSERT_EQ(returned, std::vector<WaveHeader*> { &a });
    // 300 ms at 16 bytes each is 4800 bytes, well short of the buffer's 16000.
    EXPECT_EQ(a.bytesRecorded, 300u * 16);

    device.advanceClock(1000);
    EXPECT_EQ(returned.size(), 1u) << "nothing is recorded once stopped";
    EXPECT_EQ(waveIn->reset(), MMSYSERR_NOERROR);
    device.dispatchPending();
    ASSERT_EQ(returned, (std::vector<WaveHeader*> { &a, &b }));
    // The second buffer is marked done although it holds nothing, so a receiver has to go by
    // bytesRecorded.
    EXPECT_EQ(b.bytesRecorded, 0u);
    EXPECT_EQ(b.flags & WHDR_DONE, WHDR_DONE);
    // Succeeds now because reset has emptied the queue.
    EXPECT_EQ(waveIn->close(), MMSYSERR_NOERROR);
    EXPECT_EQ(device.capture->counts().closes, 1);
}

// Writes a WAV file and reads it back as the file microphone hears it.
std::vector<int16_t> asMicrophone(const TemporaryFolder& folder, const std::string& wave)
{
    // Each call overwrites the same file in the test's folder.
    auto path = folder.path() / "heard.wav";
    testing_support::writeFile(path, wave);
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_EQ(readWaveAsMicrophone(path, samples, error), 0) << error;
    return samples;
}

// The strength of frequency hz in samples at 8000 Hz (a single DFT bin).
double strengthAt(const std::vector<int16_t>& samples, double hz)
{
    // Summing against both cosine and sine makes the result independent of the tone's phase. A
    // sine of amplitude 10000 over whole cycles sums to 5000 per sample, hence the expected 5000
    // for 440 Hz. Other whole frequencies cancel out over a full second.
    double re = 0, im = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        double angle = 2 * std::numbers::pi * hz * double(i) / 8000;
        re += samples[i] * std::cos(angle);
        im += samples[i] * std::sin(angle);
    }
    return std::sqrt(re * re + im * im) / double(samples.size());
}

TEST_F(CaptureTest, AFileInTheMicrophonesFormatKeepsItsSamples)
{
    // Includes both ends of the 16-bit range and the smallest steps around zero, so any rescaling,
    // clipping or rounding would change a value.
    std::vector<int16_t> samples = { 0, 1, -1, 32767, -32768, 1234, -4321 };
    EXPECT_EQ(asMicrophone(root, makeWave(8000, 1, 16, samples)), samples);
}

TEST_F(CaptureTest, OtherLayoutsAreResampledToEightKilohertzMono)
{
    const struct {
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
    } layouts[] = { { 44100, 2, 16 }, { 48000, 1, 16 }, { 11025, 1, 8 }, { 22050, 2, 8 } };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.rate);
        // One second of 440 Hz, the same on every channel.
        std::vector<int16_t> tone;
        // The samples are interleaved, one per channel for each moment. As the channels are equal,
        // averaging them to mono keeps the amplitude.
        for (uint32_t i = 0; i < layout.rate; ++i)
            for (uint16_t c = 0; c < layout.channels; ++c)
                tone.push_back(int16_t(10000 * std::sin(2 * std::numbers::pi * 440 * i / layout.rate)));
        std::vector<int16_t> heard = asMicrophone(root, makeWave(layout.rate, layout.channels, layout.bits, tone));
        // One second should give about 8000 samples; the 80 allowed either way are 10 ms of slack
        // at the ends.
        EXPECT_NEAR(double(heard.size()), 8000, 80);
        // The tone survives at its pitch and strength (half the amplitude in one bin).
        EXPECT_NEAR(strengthAt(heard, 440), 5000, 500);
        EXPECT_LT(strengthAt(heard, 1000), 100);
    }
}

TEST_F(CaptureTest, UnreadableFilesAreNamedInTheError)
{
    // Both variables are reused throughout. Each check looks for the new file's name, so a message
    // left from an earlier call cannot satisfy it.
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_EQ(readWaveAsMicrophone(root.path() / "missing.wav", samples, error), 2);
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
    testing_support::writeFile(root.path() / "text.wav", "not a sound");
    EXPECT_EQ(readWaveAsMicrophone(root.path() / "text.wav", samples, error), 2);
    EXPECT_NE(error.find("text.wav"), std::string::npos);
    // A folder opens like a file but cannot be read: a reason, not an abort.
    std::filesystem::create_directories(root.path() / "songs.wav");
    EXPECT_EQ(readWaveAsMicrophone(root.path() / "songs.wav", samples, error), 2);
    EXPECT_NE(error.find("songs.wav"), std::string::npos);
}

TEST(MicrophoneSettingTest, AcceptsEachBackendAndRejectsTheRest)
{
    // A prefix that takes a value must have one after the colon, and a failure code must be a
    // number other than zero.
    const struct {
        const char* value;
        bool valid;
    } cases[] = {
        { "", true },       { "monitor", true },    { "device:USB Mic", true }, { "file:/tmp/a.wav", true },
        { "fail:6", true }, { "fail:0", false },    { "fail:six", false },      { "device:", false },
        { "file:", false }, { "monitor:x", false }, { "speaker", false },
    };
    for (const auto& c : cases) {
        // The last argument allows overwriting, without which the first case's value would remain
        // for all the others.
        setenv("MELODEX_MIC", c.value, 1);
        DeviceSettings settings;
        std::string error;
        EXPECT_EQ(DeviceSettings::fromEnvironment(settings, error), c.valid ? 0 : 2) << c.value;
        if (!c.valid) {
            EXPECT_NE(error.find("MELODEX_MIC"), std::string::npos) << c.value;
        }
    }
    // The environment belongs to the whole process, so a value left set would reach later tests.
    unsetenv("MELODEX_MIC");
}

// The setting reaches the device: a failing microphone and a file one.
TEST(MicrophoneSettingTest, FailAndFileChooseTheirBackends)
{
    TemporaryFolder root;
    setenv("MELODEX_ROOT", root.path().c_str(), 1);
    setenv("MELODEX_DISPLAY", "headless", 1);
    setenv("MELODEX_MIC", "fail:11", 1);
    Platform failing;
    std::string error;
    // Opening the platform succeeds even with a failing microphone; the error appears only when a
    // WaveIn is opened. The setting's 11 is the numeric value of MMSYSERR_INVALPARAM.
    ASSERT_EQ(openPlatform(melodexModule(), failing, error), 0) << error;
    Window* window
        = failing.device->createWindow(u"TEST", u"Test", [](Window&, uint32_t, uintptr_t, intptr_t) { return 0; });
    std::unique_ptr<WaveIn> waveIn;
    EXPECT_EQ(WaveIn::open(*failing.device, waveIn, WAVE_MAPPER, PCM_8K_MONO, window, CALLBACK_WINDOW),
              MMSYSERR_INVALPARAM);

    testing_support::writeFile(root.path() / "song.wav", makeWave(8000, 1, 16, { 5, 6, 7 }));
    setenv("MELODEX_MIC", ("file:" + (root.path() / "song.wav").string()).c_str(), 1);
    Platform file;
    ASSERT_EQ(openPlatform(melodexModule(), file, error), 0) << error;
    // The file microphone uses the headless capture backend, recognised here by its type.
    EXPECT_NE(dynamic_cast<HeadlessCapture*>(&file.device->capture()), nullptr);

    setenv("MELODEX_MIC", ("file:" + (root.path() / "none.wav").string()).c_str(), 1);
    Platform missing;
    // Unlike the failure setting, a file that cannot be read is reported while the platform is
    // being opened, and the message names the variable to correct.
    EXPECT_EQ(openPlatform(melodexModule(), missing, error), 2);
    EXPECT_NE(error.find("MELODEX_MIC"), std::string::npos) << error;
    for (const char* name : { "MELODEX_ROOT", "MELODEX_DISPLAY", "MELODEX_MIC" })
        unsetenv(name);
}

TEST(SoundTest, ResourceSoundsAreRecordedHeadless)
{
    TemporaryFolder root;
    TestDevice device(root.path());
    // Moves the clock off zero so that the recorded time must really come from it.
    device.advanceClock(1234);
    EXPECT_TRUE(playSound(*device, melodexModule(), SND_LISTENING, SND_RESOURCE | SND_ASYNC));
    EXPECT_FALSE(playSound(*device, melodexModule(), 4242, SND_RESOURCE | SND_ASYNC)) << "no such sound";
    EXPECT_FALSE(playSound(*device, melodexModule(), SND_ANALYZING, SND_ASYNC)) << "not named as a resource";
    auto played = device.sound->played();
    // Three calls were made but only the successful one may be recorded. The assertion also guards
    // the access to played[0].
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].soundId, SND_LISTENING);
    EXPECT_EQ(played[0].atMs, 1234u);
    EXPECT_EQ(played[0].bytes, melodexModule().sound(SND_LISTENING).size());
}

} // namespace
