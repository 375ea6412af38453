/*
 * Opens an SDL recording device and passes its audio to a CaptureSink from SDL's callback. A
 * successful open leaves its acquireSdlAudio use to the returned stream, whose destructor gives it
 * back; a failure after acquiring gives it back at once.
 */
#include "platform/sdl/SdlCapture.h"

#include "platform/sdl/SdlAudio.h"

#include <SDL.h>

namespace platform {

namespace {

class SdlCaptureStream final : public CaptureStream {
public:
    explicit SdlCaptureStream(SDL_AudioDeviceID id)
        : m_id(id)
    {
    }
    SdlCaptureStream(const SdlCaptureStream&) = delete;
    SdlCaptureStream& operator=(const SdlCaptureStream&) = delete;
    ~SdlCaptureStream() override
    {
        // Closing waits for a callback in progress; none follows.
        std::lock_guard guard(sdlAudioLock());
        SDL_CloseAudioDevice(m_id);
        releaseSdlAudio();
    }
    void start() override { SDL_PauseAudioDevice(m_id, 0); }
    void stop() override { SDL_PauseAudioDevice(m_id, 1); }

private:
    SDL_AudioDeviceID m_id;
};

void SDLCALL captured(void* sink, Uint8* samples, int length)
{
    // Runs on SDL's audio thread. length counts bytes: 400 mono 16-bit samples make 800.
    static_cast<CaptureSink*>(sink)->deliver({ samples, size_t(length) });
}

bool captureDeviceListed(const std::string& name)
{
    for (int i = 0, count = SDL_GetNumAudioDevices(1); i < count; ++i)
        if (const char* listed = SDL_GetAudioDeviceName(i, 1); listed && name == listed)
            return true;
    return false;
}

} // namespace

uint32_t SdlCapture::open(Device&, CaptureSink& sink, std::unique_ptr<CaptureStream>& stream)
{
    std::lock_guard guard(sdlAudioLock());
    if (!acquireSdlAudio())
        return MMSYSERR_NODRIVER; // no sound server
    // Checked first because the failure path below would report an unknown name as
    // MMSYSERR_ALLOCATED whenever another capture device exists.
    if (!m_deviceName.empty() && !captureDeviceListed(m_deviceName)) {
        releaseSdlAudio();
        return MMSYSERR_BADDEVICEID;
    }
    SDL_AudioSpec wanted {};
    wanted.freq = 8000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 400; // 50 ms
    wanted.callback = captured;
    // SDL keeps this raw pointer, so the sink must outlive the stream.
    wanted.userdata = &sink;
    // The final 0 allows no format changes, so SDL converts to the wanted one. The device opens
    // paused until start().
    SDL_AudioDeviceID id
        = SDL_OpenAudioDevice(m_deviceName.empty() ? nullptr : m_deviceName.c_str(), 1, &wanted, nullptr, 0);
    if (id == 0) {
        // A server without any capture device, or one that refused to share it.
        bool anyDevice = SDL_GetNumAudioDevices(1) > 0;
        // Released only after the count, which needs the subsystem running.
        releaseSdlAudio();
        return anyDevice ? MMSYSERR_ALLOCATED : MMSYSERR_BADDEVICEID;
    }
    stream = std::make_unique<SdlCaptureStream>(id);
    return MMSYSERR_NOERROR;
}

} // namespace platform
