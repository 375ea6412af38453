/*
 * Records a clip through the wave-in device into a memory block whose WAV header is already in
 * place. A pass runs allowStart, then recordAudio on a worker, which opens the device, queues the
 * buffer and starts; the filled buffer is announced to the callback window, whose handler calls
 * finishRecording. cancelRecording and reset end a pass early by withdrawing the permission that
 * recordAudio checks. m_lock covers the device, the permission and the changes of state.
 */
#include "AudioRecorder.h"

#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

using namespace platform;

namespace {

// The header every image carries, written once per recorder and never again.
// The identification service reads it exactly as it is: the RIFF size is
// stored most-significant byte first, the bits-per-sample field holds 1 and
// the data size 0. The PAD chunk makes the samples start at offset 4096.
constexpr std::array<uint8_t, WAV_HEADER_SIZE> makeHeaderTemplate()
{
    std::array<uint8_t, WAV_HEADER_SIZE> bytes {};
    auto text = [&](size_t at, std::string_view chars) {
        for (size_t i = 0; i < chars.size(); ++i)
            bytes[at + i] = uint8_t(chars[i]);
    };
    // Stores the lowest byte first: 8000 is 0x1F40, so four bytes become 40 1F 00 00.
    auto little = [&](size_t at, uint32_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            bytes[at + i] = uint8_t(value >> (8 * i));
    };
    text(0, "RIFF");
    // The whole image less the 8 bytes of the RIFF tag and size: 4096 + 176000 - 8 = 180088. It
    // must follow any change of SAMPLE_AREA_SIZE by hand.
    bytes[4] = 0x00, bytes[5] = 0x02, bytes[6] = 0xBF, bytes[7] = 0x78; // 180088, big-endian
    text(8, "WAVE");
    text(12, "fmt ");
    little(16, 16, 4);    // format chunk size
    little(20, 1, 2);     // PCM
    little(22, 1, 2);     // channels
    little(24, 8000, 4);  // samples per second
    little(28, 16000, 4); // bytes per second
    little(32, 2, 2);     // block align
    little(34, 1, 2);     // bits per sample, as the service expects it
    text(36, "PAD ");
    // The padding begins at offset 44, after its own tag and size, and 44 + 4044 = 4088 is where
    // the data tag goes. That tag and its size take 8 bytes, which ends the header at 4096.
    little(40, 4044, 4);
    text(4088, "data");
    little(4092, 0, 4);
    return bytes;
}

constexpr std::array<uint8_t, WAV_HEADER_SIZE> WAV_HEADER_TEMPLATE = makeHeaderTemplate();

// What the device is asked for: 8000 Hz, 16-bit, mono PCM.
constexpr WaveFormat SAMPLE_FORMAT { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };

} // namespace

// Allocation does not throw: on failure m_sampleData stays null, and setupBuffer later reports it
// as a lack of memory. The wave header points past the WAV header, so a recording overwrites only
// the samples and the block can serve pass after pass.
AudioRecorder::AudioRecorder(Window& callbackWindow)
    : m_callbackWindow(callbackWindow)
    , m_imageBlock(new (std::nothrow) uint8_t[WAV_IMAGE_SIZE])
{
    if (m_imageBlock) {
        std::memcpy(m_imageBlock.get(), WAV_HEADER_TEMPLATE.data(), WAV_HEADER_SIZE);
        std::memset(m_imageBlock.get() + WAV_HEADER_SIZE, 0, SAMPLE_AREA_SIZE);
        m_sampleData = m_imageBlock.get() + WAV_HEADER_SIZE;
    }
    m_header.data = m_sampleData;
    m_header.bufferLength = SAMPLE_AREA_SIZE;
}

int32_t AudioRecorder::recordAudio()
{
    if (m_currentState != RECORDING_IDLE) {
        logMessage("AudioRecorder::recordAudio: recorder not idle!\r\n");
        return RECORD_NOT_IDLE;
    }
    logMessage("AudioRecorder::recordAudio: opening device\r\n");
    // Called without the lock, because openDevice takes it itself and std::mutex is not recursive.
    // It also means a cancel on the main thread need not wait for the device to open.
    if (uint32_t code = openDevice(); code != MMSYSERR_NOERROR) {
        logMessage("AudioRecorder::recordAudio: error opening audio device!\r\n");
        return handleRecordError(code);
    }

    std::lock_guard guard(m_lock);
    // A cancel or reset during the opening found no active recording to stop and only cleared the
    // permission, so the device just opened has to be closed here.
    if (!m_startAllowed) {
        logMessage("AudioRecorder::recordAudio: cancelled before recording began\r\n");
        closeDevice();
        return RECORD_CANCELLED;
    }
    logMessage("AudioRecorder::recordAudio: setting up buffer\r\n");
    if (uint32_t code = setupBuffer(); code != MMSYSERR_NOERROR) {
        logMessage("AudioRecorder::recordAudio: error setting up buffer!\r\n");
        return handleRecordError(code);
    }
    // The window is not repainted from here: windows belong to the main
    // thread, and the listening screen repaints itself ten times a second.
    logMessage("AudioRecorder::recordAudio: beginning recording\r\n");
    // Set before the start but under the same lock, so a cancel can only come in once the start
    // has succeeded or failed.
    m_currentState = RECORDING_ACTIVE;
    if (uint32_t code = m_waveIn->start(); code != MMSYSERR_NOERROR) {
        logMessage("AudioRecorder::recordAudio: error starting recording!\r\n");
        return handleRecordError(code);
    }
    return RECORD_OK;
}

uint32_t AudioRecorder::openDevice()
{
    // Opened into a local first, so the lock is held only while the member is replaced.
    std::unique_ptr<WaveIn> opened;
    uint32_t code
        = WaveIn::open(*appState.device, opened, WAVE_MAPPER, SAMPLE_FORMAT, &m_callbackWindow, CALLBACK_WINDOW);
    if (code == MMSYSERR_NOERROR) {
        std::lock_guard guard(m_lock);
        // A device left open by an earlier failed start is closed by its replacement.
        m_waveIn = std::move(opened);
    }
    return code;
}

uint32_t AudioRecorder::setupBuffer()
{
    if (!m_sampleData)
        return MMSYSERR_NOMEM;
    // The device must have prepared a header before it accepts it as a buffer, hence this order.
    if (uint32_t code = m_waveIn->prepareHeader(&m_header); code != MMSYSERR_NOERROR)
        return code;
    return m_waveIn->addBuffer(&m_header);
}

// Does nothing when no device is held, so finishRecording may follow a cancel that has already
// closed it.
void AudioRecorder::closeDevice()
{
    if (m_waveIn)
        m_waveIn->close();
    m_waveIn.reset();
}

// Only translates and logs: multimedia codes become RecordResult values, and neither the state nor
// the device is touched.
int32_t AudioRecorder::handleRecordError(uint32_t code)
{
    switch (code) {
    case MMSYSERR_NOERROR:
        return RECORD_OK;
    case MMSYSERR_INVALHANDLE:
        logMessage("AudioRecorder::handleRecordError: no device!\r\n");
        return RECORD_NO_DEVICE;
    case MMSYSERR_NODRIVER:
        logMessage("AudioRecorder::handleRecordError: no driver!\r\n");
        return RECORD_NO_DEVICE;
    case MMSYSERR_NOMEM:
        logMessage("AudioRecorder::handleRecordError: unable to allocate or lock memory!\r\n");
        return RECORD_NO_MEMORY;
    case MMSYSERR_INVALPARAM:
        logMessage("AudioRecorder::handleRecordError: audio record alignment error!\r\n");
        return RECORD_ALIGNMENT;
    default:
        logMessage("AudioRecorder::handleRecordError: unknown error!\r\n");
        return RECORD_DEVICE_ERROR;
    }
}

void AudioRecorder::cancelRecording()
{
    logMessage("AudioRecorder::cancelRecording: cancelling recording\r\n");
    std::lock_guard guard(m_lock);
    // Cleared before the state is looked at, so it also holds for a worker that is still opening
    // the device.
    m_startAllowed = false;
    if (m_currentState != RECORDING_ACTIVE) {
        logMessage("AudioRecorder::cancelRecording: no recording in progress!\r\n");
        return;
    }
    if (m_waveIn) {
        logMessage("AudioRecorder::cancelRecording: stopping recording\r\n");
        m_waveIn->stop();
        logMessage("AudioRecorder::cancelRecording: resetting\r\n");
        // In the wave-in API a reset hands back the queued buffer, and a device cannot be closed
        // while it still has one, so the close comes last.
        m_waveIn->reset();
        logMessage("AudioRecorder::cancelRecording: closing\r\n");
        closeDevice();
    }
    logMessage("AudioRecorder::cancelRecording: resetting state\r\n");
    m_currentState = RECORDING_IDLE;
}

void AudioRecorder::finishRecording()
{
    std::lock_guard guard(m_lock);
    m_currentState = RECORDING_IDLE;
    closeDevice();
}

// Leaves the device as it is. A finished or cancelled recording has closed it already; after a
// failed start it stays until openDevice replaces it.
void AudioRecorder::reset()
{
    logMessage("AudioRecorder::reset: reseting state to RECORDING_IDLE\r\n");
    std::lock_guard guard(m_lock);
    m_startAllowed = false;
    m_currentState = RECORDING_IDLE;
}

// Needed before every worker, since the permission starts out false and both cancelRecording and
// reset take it away.
void AudioRecorder::allowStart()
{
    std::lock_guard guard(m_lock);
    m_startAllowed = true;
}

void recordingThreadProc(const std::shared_ptr<AudioRecorder>& recorder)
{
    int32_t result = recorder->recordAudio();
    // A cancelled pass asks for no screen, as the user has already moved on. Other failures go
    // through a request because screens are switched on the main thread.
    if (result != RECORD_OK && result != RECORD_CANCELLED)
        requestScreen(SCREEN_RECORD_ERROR);
}
