/*
 * Records microphone samples into buffers lent by the program. A buffer is prepared, queued with
 * addBuffer, filled by deliver in queue order and handed back to the callback window as an
 * MM_WIM_DATA message, so it must stay alive until then. The lock guards the queue and the started
 * and closed flags, which the program's calls share with the backend's deliveries. Calls into the
 * stream are made outside it.
 */
#include "platform/Capture.h"

#include "platform/Device.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstring>

namespace platform {

uint32_t WaveIn::open(Device& device, std::unique_ptr<WaveIn>& handle, uint32_t deviceId, const WaveFormat& format,
                      Window* callback, uint32_t flags)
{
    // One microphone: the mapper and device 0 both name it.
    if (deviceId != WAVE_MAPPER && deviceId != 0)
        return MMSYSERR_BADDEVICEID;
    if (flags != CALLBACK_WINDOW || !callback)
        return MMSYSERR_INVALFLAG;
    // The derived fields must agree with the others: one 16-bit channel makes 2 bytes a block, and
    // 8000 blocks a second make 16000 bytes.
    bool supported = format.formatTag == WAVE_FORMAT_PCM && format.channels == 1 && format.samplesPerSec == 8000
        && format.bitsPerSample == 16 && format.blockAlign == 2 && format.avgBytesPerSec == 16000;
    if (!supported)
        return WAVERR_BADFORMAT;

    std::unique_ptr<WaveIn> opened(new WaveIn(*callback));
    // On failure the new object dies here and the caller's handle stays as it was.
    if (uint32_t result = device.capture().open(device, *opened, opened->m_stream); result != MMSYSERR_NOERROR)
        return result;
    handle = std::move(opened);
    return MMSYSERR_NOERROR;
}

WaveIn::WaveIn(Window& callback)
    : m_callback(callback)
{
}

// The stream goes first: its backend may still be delivering into this object.
WaveIn::~WaveIn()
{
    m_stream.reset();
}

uint32_t WaveIn::prepareHeader(WaveHeader* header)
{
    if (!header || !header->data)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return MMSYSERR_INVALHANDLE;
    header->flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

uint32_t WaveIn::addBuffer(WaveHeader* header)
{
    if (!header || !header->data)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return MMSYSERR_INVALHANDLE;
    if (!(header->flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // The prepared flag stays set, so a returned buffer can be queued again without another
    // prepareHeader.
    header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->bytesRecorded = 0;
    m_queue.push_back(header);
    return MMSYSERR_NOERROR;
}

uint32_t WaveIn::start()
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return MMSYSERR_INVALHANDLE;
        if (m_started)
            return MMSYSERR_NOERROR;
        // Set before the stream starts, because deliver drops samples while this is false.
        m_started = true;
    }
    m_stream->start();
    return MMSYSERR_NOERROR;
}

uint32_t WaveIn::stop()
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return MMSYSERR_INVALHANDLE;
        m_started = false;
        // A partly filled buffer goes back with what it holds; untouched ones stay queued for the
        // next start.
        if (!m_queue.empty() && m_queue.front()->bytesRecorded > 0)
            returnFirstBuffer();
    }
    // Outside the lock: a backend's stop waits for a delivery in progress,
    // and that delivery waits for the lock.
    m_stream->stop();
    return MMSYSERR_NOERROR;
}

uint32_t WaveIn::reset()
{
    // Stopping first keeps new samples out while the queue is emptied. Untouched buffers come back
    // with bytesRecorded 0.
    if (uint32_t result = stop(); result != MMSYSERR_NOERROR)
        return result;
    std::lock_guard guard(m_lock);
    while (!m_queue.empty())
        returnFirstBuffer();
    return MMSYSERR_NOERROR;
}

uint32_t WaveIn::close()
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return MMSYSERR_INVALHANDLE;
        // Buffers are still lent out; reset returns them, and close can then succeed.
        if (!m_queue.empty())
            return WAVERR_STILLPLAYING;
        m_closed = true;
        m_started = false;
    }
    m_stream.reset();
    return MMSYSERR_NOERROR;
}

void WaveIn::deliver(std::span<const uint8_t> samples)
{
    std::lock_guard guard(m_lock);
    // One delivery may span buffers: 500 bytes into two of 320 fill the first and leave 180 in the
    // second. Samples that find no queued buffer are dropped.
    while (m_started && !samples.empty() && !m_queue.empty()) {
        WaveHeader* header = m_queue.front();
        size_t room = header->bufferLength - header->bytesRecorded;
        size_t count = std::min(room, samples.size());
        std::memcpy(header->data + header->bytesRecorded, samples.data(), count);
        header->bytesRecorded += uint32_t(count);
        samples = samples.subspan(count);
        if (header->bytesRecorded == header->bufferLength)
            returnFirstBuffer();
    }
}

// Callers hold the lock and have checked that the queue is not empty. The flags change before the
// post, so the window finds the buffer marked done.
void WaveIn::returnFirstBuffer()
{
    WaveHeader* header = m_queue.front();
    m_queue.pop_front();
    header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    m_callback.postMessage(MM_WIM_DATA, 0, intptr_t(header));
}

} // namespace platform
