#include "platform/sdl/SdlSound.h"

#include "platform/sdl/SdlAudio.h"

#include <SDL.h>

#include <memory>

namespace platform {

namespace {
// Time for the device to play out what is queued after the last byte went in.
constexpr uint64_t DRAIN_MS = 250;
} // namespace

// The device is going away with its backends: nothing of it is touched here.
SdlSound::~SdlSound()
{
    m_closing = 0;
    close();
}

bool SdlSound::play(Device& device, int32_t, std::span<const unsigned char> wave)
{
    close();
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wave.data(), int(wave.size())), 1, &spec, &buffer, &length))
        return false;
    std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> samples(buffer, SDL_FreeWAV);

    std::lock_guard guard(sdlAudioLock());
    if (!acquireSdlAudio())
        return false;
    spec.callback = nullptr; // queued, not pulled
    SDL_AudioDeviceID output = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (output == 0) {
        releaseSdlAudio();
        return false;
    }
    SDL_QueueAudio(output, buffer, length);
    SDL_PauseAudioDevice(output, 0);
    m_output = output;
    m_device = &device;
    uint64_t bytesPerMs = uint64_t(spec.freq) * spec.channels * (SDL_AUDIO_BITSIZE(spec.format) / 8) / 1000;
    uint64_t durationMs = bytesPerMs ? length / bytesPerMs : 0;
    m_closing = device.schedule(durationMs + DRAIN_MS, [this] {
        m_closing = 0;
        close();
    });
    return true;
}

void SdlSound::close()
{
    if (m_closing)
        m_device->cancelScheduled(m_closing);
    m_closing = 0;
    if (m_output == 0)
        return;
    std::lock_guard guard(sdlAudioLock());
    SDL_CloseAudioDevice(m_output);
    releaseSdlAudio();
    m_output = 0;
}

} // namespace platform
