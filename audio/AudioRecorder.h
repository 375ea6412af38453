#pragma once

#include "platform/Capture.h"
#include "platform/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

enum RecordingState : int32_t {
    RECORDING_IDLE = 0,
    RECORDING_ACTIVE = 1,
};

// What recordAudio reports.
enum RecordResult : int32_t {
    RECORD_OK = 0,
    RECORD_NO_DEVICE = 1,
    RECORD_ALIGNMENT = 2,
    RECORD_NO_MEMORY = 3,
    RECORD_NOT_IDLE = 4,
    RECORD_DEVICE_ERROR = 5,
    RECORD_CANCELLED = 6, // the pass was cancelled before the device started: nothing to show
};

// The WAV image: a 4096-byte header, then 11 s of 8000 Hz 16-bit mono samples.
constexpr uint32_t WAV_HEADER_SIZE = 4096;
constexpr uint32_t SAMPLE_AREA_SIZE = 176000;
constexpr uint32_t WAV_IMAGE_SIZE = WAV_HEADER_SIZE + SAMPLE_AREA_SIZE;

// Records one 11-second clip from the microphone into a block that already is
// a WAV file, posted to the identification service as it lies in memory.
// One recorder per process, kept for every later pass.
//
// Threads: the recording worker runs recordAudio; the main thread runs
// allowStart, cancelRecording, finishRecording and reset. The state and the
// device are guarded by one lock, so a cancel and a start that overlap are
// ordered: either the recording has started and the cancel stops it, or the
// worker sees the cancel and never starts it.
class AudioRecorder {
public:
    explicit AudioRecorder(platform::Window& callbackWindow);
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;
    ~AudioRecorder() = default;

    int32_t recordAudio();
    int32_t handleRecordError(uint32_t code);
    // The user's cancel: stops a running recording (its buffer comes back
    // with MM_WIM_DATA) and keeps a recording being started from starting.
    void cancelRecording();
    // The listening screen was left: idle again, and no start of this pass may follow.
    void reset();
    // MM_WIM_DATA: the buffer came back; the device is closed.
    void finishRecording();
    // A new pass begins: its worker may start the device. Main thread, before the worker starts.
    void allowStart();

    int32_t state() const { return m_currentState; }
    // The whole WAV image, header and samples; empty when it could not be allocated.
    std::span<const uint8_t> image() const { return { m_imageBlock.get(), m_imageBlock ? m_imageSize : 0 }; }

private:
    // The steps of recordAudio; each returns a multimedia result code.
    uint32_t openDevice();
    uint32_t setupBuffer(); // with lock held
    void closeDevice();     // with lock held

    platform::Window& m_callbackWindow;
    std::unique_ptr<uint8_t[]> m_imageBlock;
    uint8_t* m_sampleData = nullptr; // imageBlock + WAV_HEADER_SIZE
    const uint32_t m_imageSize = WAV_IMAGE_SIZE;
    std::atomic<int32_t> m_currentState { RECORDING_IDLE };

    std::mutex m_lock;
    std::unique_ptr<platform::WaveIn> m_waveIn;
    platform::WaveHeader m_header;
    bool m_startAllowed = false;
};

// The recording worker: starts the recording, or asks the main window for the
// recording error screen when it cannot. Ends without waiting for the recording.
void recordingThreadProc(const std::shared_ptr<AudioRecorder>& recorder);
