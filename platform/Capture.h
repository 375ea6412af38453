#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

namespace platform {

class Device;
class Window;

// The phone's multimedia result codes, as the capture functions return them.
enum MultimediaResult : uint32_t {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_ALLOCATED = 4,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11,
    WAVERR_BADFORMAT = 32,
    WAVERR_STILLPLAYING = 33,
    WAVERR_UNPREPARED = 34,
};

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_WINDOW = 0x10000u;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Header flags: the buffer came back full (or cut short), is prepared, is queued.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

// One buffer the caller owns and lends to the device until it comes back
// with MM_WIM_DATA (lParam points to it).
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uint32_t flags = 0;
};

// Where a capture backend delivers samples: 16-bit mono PCM at 8000 Hz, in
// the machine's byte order. Called from the backend's own thread or the loop's.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual void deliver(std::span<const uint8_t> samples) = 0;
};

// An open capture device of a backend. Samples flow into the sink between
// start() and stop(); none arrive once stop() or the destructor has returned.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The microphone facility: one backend, chosen by MELODEX_MIC.
class Capture {
public:
    virtual ~Capture() = default;
    // Opens the device for 8000 Hz 16-bit mono; returns a multimedia result code.
    virtual uint32_t open(Device&, CaptureSink&, std::unique_ptr<CaptureStream>&) = 0;
};

// An open capture device as the program sees it: the waveIn operations with
// their result codes. A full buffer, or one returned by stop() or reset(),
// is posted to the callback window as MM_WIM_DATA, whatever thread opened
// the device. The operations may be called from any thread.
class WaveIn final : private CaptureSink {
public:
    // Opens the device's capture backend for format, reporting to callback.
    static uint32_t open(Device&, std::unique_ptr<WaveIn>&, uint32_t deviceId, const WaveFormat& format,
                         Window* callback, uint32_t flags);
    ~WaveIn() override;
    WaveIn(const WaveIn&) = delete;
    WaveIn& operator=(const WaveIn&) = delete;

    uint32_t prepareHeader(WaveHeader*);
    uint32_t addBuffer(WaveHeader*);
    uint32_t start();
    // Stops; a partly filled buffer comes back, empty ones stay queued.
    uint32_t stop();
    // Stops and returns every queued buffer.
    uint32_t reset();
    // Fails with WAVERR_STILLPLAYING while buffers are queued; afterwards the
    // device is released and only the destructor remains.
    uint32_t close();

private:
    WaveIn(Window& callback);
    void deliver(std::span<const uint8_t> samples) override;
    // Marks the first queued buffer done and posts it. Called under m_lock.
    void returnFirstBuffer();

    Window& m_callback;
    std::unique_ptr<CaptureStream> m_stream;
    std::mutex m_lock;
    std::deque<WaveHeader*> m_queue;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace platform
