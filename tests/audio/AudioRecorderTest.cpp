#include "audio/AudioRecorder.h"
#include "support/AppFixture.h"

#include <cstring>

using namespace platform;
using testing_support::AppFixture;

namespace {

// The header as the identification service reads it, written out field by
// field: the RIFF size big-endian, bits per sample 1, data size 0.
std::vector<uint8_t> expectedHeader()
{
    std::vector<uint8_t> bytes(WAV_HEADER_SIZE, 0);
    auto put = [&](size_t at, std::initializer_list<uint8_t> values) {
        std::copy(values.begin(), values.end(), bytes.begin() + long(at));
    };
    // The RIFF size 0x0002BF78 is 180088: the whole image of 180096 bytes less the 8 bytes of the
    // tag and the size field itself.
    put(0, { 'R', 'I', 'F', 'F', 0x00, 0x02, 0xBF, 0x78, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    // Little-endian from here on: 0x1F40 is 8000 samples a second and 0x3E80 is 16000 bytes a
    // second, two bytes for each mono sample.
    put(16, { 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 1, 0 });
    // The filler chunk's length 0x0FCC is 4044, and 36 + 8 + 4044 = 4088, which is where the data
    // chunk's tag must stand to end the header at byte 4096.
    put(36, { 'P', 'A', 'D', ' ', 0xCC, 0x0F, 0, 0 });
    put(4088, { 'd', 'a', 't', 'a', 0, 0, 0, 0 });
    return bytes;
}

bool hasExpectedHeader(std::span<const uint8_t> image)
{
    std::vector<uint8_t> header = expectedHeader();
    // The size is compared first, so that a short image gives false instead of a read past its
    // end.
    return image.size() >= header.size() && std::equal(header.begin(), header.end(), image.begin());
}

std::vector<int16_t> samplesOf(std::span<const uint8_t> image)
{
    std::vector<int16_t> samples(SAMPLE_AREA_SIZE / 2);
    // Nothing here checks the image's length, so callers assert its size first. The bytes are
    // taken in the host's order, which must be little-endian for the samples to compare equal.
    std::memcpy(samples.data(), image.data() + WAV_HEADER_SIZE, SAMPLE_AREA_SIZE);
    return samples;
}

class AudioRecorderTest : public AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        advance(3000);
        // The recorder is given the main window, so this must come after start has made one.
        appState.recorder = std::make_shared<AudioRecorder>(*appState.mainWindow);
        newLog();
    }
    AudioRecorder& recorder() { return *appState.recorder; }
    // What the log gained since the last call.
    std::string newLog()
    {
        std::string all = log();
        // substr throws when its position lies past the end, so the position is held to the log's
        // present size.
        std::string added = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return added;
    }
    // allowStart lifts an earlier cancel or reset; without it recordAudio would return
    // RECORD_CANCELLED.
    int32_t startPass()
    {
        recorder().allowStart();
        return recorder().recordAudio();
    }

    size_t seen = 0;
};

TEST_F(AudioRecorderTest, EveryImageKeepsItsHeaderAndHoldsOnlyTheLatestRecording)
{
    // One sound is longer than the 88000 samples a pass holds and one is shorter, so the first
    // pass must cut and the second must fill up.
    std::vector<int16_t> first(100000), second(50000);
    // The values run past 16 bits and wrap, which gives a pattern where a shifted or stale sample
    // shows up.
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = int16_t(i * 7 - 30000);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = int16_t(1000 - i * 13);

    device.capture->setSamples(first);
    ASSERT_EQ(startPass(), RECORD_OK);
    // 88000 samples at 8000 a second last 11 s, so one millisecond before that the pass must still
    // be running.
    advance(10999);
    EXPECT_EQ(recorder().state(), RECORDING_ACTIVE) << "the buffer is full after 11 s, not before";
    newLog();
    advance(1);
    EXPECT_EQ(newLog(), "Melodex: got MM_WIM_DATA message\r\n");
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);
    ASSERT_EQ(recorder().image().size(), 180096u);
    EXPECT_TRUE(hasExpectedHeader(recorder().image()));
    EXPECT_EQ(samplesOf(recorder().image()), std::vector<int16_t>(first.begin(), first.begin() + 88000));

    // The second pass hears a shorter sound: its samples, then silence, and
    // nothing of the first pass.
    device.capture->setSamples(second);
    ASSERT_EQ(startPass(), RECORD_OK);
    advance(11000);
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);
    ASSERT_EQ(recorder().image().size(), 180096u);
    EXPECT_TRUE(hasExpectedHeader(recorder().image()));
    std::vector<int16_t> expected = second;
    // The last 38000 samples must be zero; what the first pass left there would make the
    // comparison fail.
    expected.resize(88000, 0);
    EXPECT_EQ(samplesOf(recorder().image()), expected);
    EXPECT_EQ(device.capture->counts().closes, 2);
}

TEST_F(AudioRecorderTest, AStartLogsEachStepAndASecondStartFindsItBusy)
{
    ASSERT_EQ(startPass(), RECORD_OK);
    EXPECT_EQ(newLog(),
              "AudioRecorder::recordAudio: opening device\r\n"
              "AudioRecorder::recordAudio: setting up buffer\r\n"
              "AudioRecorder::recordAudio: beginning recording\r\n");
    EXPECT_EQ(recorder().state(), RECORDING_ACTIVE);

    // recordAudio is called directly: the busy check comes before any step that would log or open
    // the device.
    EXPECT_EQ(recorder().recordAudio(), RECORD_NOT_IDLE);
    EXPECT_EQ(newLog(), "AudioRecorder::recordAudio: recorder not idle!\r\n");
    EXPECT_EQ(device.capture->counts().opens, 1) << "the device is not touched";
    EXPECT_EQ(recorder().state(), RECORDING_ACTIVE);
}

// The first log line names the failed step and the second, from handleRecordError, the meaning of
// the code. MMSYSERR_ALLOCATED and the unlisted code 99 both take the fallback.
TEST_F(AudioRecorderTest, OpenErrorsAreLoggedTwiceAndMappedToResults)
{
    const struct {
        uint32_t code;
        int32_t result;
        const char* meaning;
    } cases[] = {
        { MMSYSERR_ALLOCATED, RECORD_DEVICE_ERROR, "unknown error!" },
        { MMSYSERR_INVALHANDLE, RECORD_NO_DEVICE, "no device!" },
        { MMSYSERR_NODRIVER, RECORD_NO_DEVICE, "no driver!" },
        { MMSYSERR_NOMEM, RECORD_NO_MEMORY, "unable to allocate or lock memory!" },
        { MMSYSERR_INVALPARAM, RECORD_ALIGNMENT, "audio record alignment error!" },
        { 99, RECORD_DEVICE_ERROR, "unknown error!" },
    };
    for (const auto& c : cases) {
        device.capture->setOpenFailure(c.code);
        newLog();
        EXPECT_EQ(startPass(), c.result) << c.code;
        EXPECT_EQ(newLog(),
                  std::string("AudioRecorder::recordAudio: opening device\r\n"
                              "AudioRecorder::recordAudio: error opening audio device!\r\n"
                              "AudioRecorder::handleRecordError: ")
                      + c.meaning + "\r\n")
            << c.code;
        // The recorder must be idle again here, or the next case would get RECORD_NOT_IDLE instead
        // of its own result.
        EXPECT_EQ(recorder().state(), RECORDING_IDLE) << c.code;
    }
    EXPECT_EQ(device.capture->counts().opens, 0);
}

TEST_F(AudioRecorderTest, ACancelWhileIdleChangesNothing)
{
    newLog();
    recorder().cancelRecording();
    EXPECT_EQ(newLog(),
              "AudioRecorder::cancelRecording: cancelling recording\r\n"
              "AudioRecorder::cancelRecording: no recording in progress!\r\n");
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);
    EXPECT_EQ(device.capture->counts().opens, 0);
}

TEST_F(AudioRecorderTest, ACancelDuringRecordingClosesTheDeviceAndTheReturnedBufferOnlyMakesItIdle)
{
    ASSERT_EQ(startPass(), RECORD_OK);
    advance(5000);
    newLog();
    recorder().cancelRecording();
    EXPECT_EQ(newLog(),
              "AudioRecorder::cancelRecording: cancelling recording\r\n"
              "AudioRecorder::cancelRecording: stopping recording\r\n"
              "AudioRecorder::cancelRecording: resetting\r\n"
              "AudioRecorder::cancelRecording: closing\r\n"
              "AudioRecorder::cancelRecording: resetting state\r\n");
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);
    EXPECT_EQ(device.capture->counts().closes, 1);

    // The buffer the device handed back arrives once, and the finish that
    // follows finds the device already closed.
    pump();
    // Twenty seconds reach well past the point where the buffer would have filled, so a second
    // message would be seen.
    advance(20000);
    EXPECT_EQ(newLog(), "Melodex: got MM_WIM_DATA message\r\n");
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);
    EXPECT_EQ(device.capture->counts().closes, 1);
    EXPECT_EQ(startPass(), RECORD_OK) << "the next pass starts as the first did";
}

TEST_F(AudioRecorderTest, APassCancelledBeforeTheDeviceStartsNeverStartsIt)
{
    recorder().allowStart();
    recorder().cancelRecording();
    newLog();
    // The cancel is noticed after the open and before the start, so the device is opened and
    // closed once but never started.
    EXPECT_EQ(recorder().recordAudio(), RECORD_CANCELLED);
    EXPECT_EQ(newLog(),
              "AudioRecorder::recordAudio: opening device\r\n"
              "AudioRecorder::recordAudio: cancelled before recording began\r\n");
    EXPECT_EQ(device.capture->counts().starts, 0);
    EXPECT_EQ(device.capture->counts().closes, 1);
    EXPECT_EQ(recorder().state(), RECORDING_IDLE);

    // Leaving the listening screen (reset) stops a start the same way.
    recorder().allowStart();
    recorder().reset();
    // allowStart lifted the earlier cancel, so this refusal comes from reset alone.
    EXPECT_EQ(recorder().recordAudio(), RECORD_CANCELLED);
    EXPECT_EQ(device.capture->counts().starts, 0);
}

} // namespace
