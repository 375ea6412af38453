#include "platform/sdl/SdlAudio.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

std::mutex& sdlAudioLock()
{
    static std::mutex lock;
    return lock;
}

bool acquireSdlAudio()
{
    // Monitors of outputs count as capture devices, so MELODEX_MIC=device:NAME can name one.
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    // Without a sound server SDL falls back to drivers that hear nothing.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

void releaseSdlAudio()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int convertWaveToMicrophone(std::span<const unsigned char> wave, std::vector<int16_t>& samples, std::string& error)
{
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(wave.data(), int(wave.size())), 1, &spec, &buffer, &length)) {
        error = std::string("not a WAV file SDL can read: ") + SDL_GetError();
        return 2;
    }
    std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> owned(buffer, SDL_FreeWAV);
    if (spec.format == AUDIO_S16SYS && spec.channels == 1 && spec.freq == 8000) {
        samples.resize(length / 2);
        std::memcpy(samples.data(), buffer, samples.size() * 2);
        return 0;
    }
    // SDL's audio stream resamples with a windowed-sinc filter and mixes the
    // channels down.
    SDL_AudioStream* stream = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_S16SYS, 1, 8000);
    if (!stream) {
        error = std::string("cannot convert the WAV file: ") + SDL_GetError();
        return 2;
    }
    std::unique_ptr<SDL_AudioStream, decltype(&SDL_FreeAudioStream)> converter(stream, SDL_FreeAudioStream);
    // The resampler keeps the last few milliseconds back even when flushed:
    // a tail of silence pushes them out, and is cut off again below.
    size_t frameBytes = size_t(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
    size_t frames = frameBytes ? length / frameBytes : 0;
    std::vector<Uint8> tail(size_t(spec.freq / 4) * frameBytes, spec.format == AUDIO_U8 ? 0x80 : 0);
    if (SDL_AudioStreamPut(stream, buffer, int(length)) != 0
        || SDL_AudioStreamPut(stream, tail.data(), int(tail.size())) != 0 || SDL_AudioStreamFlush(stream) != 0) {
        error = std::string("cannot convert the WAV file: ") + SDL_GetError();
        return 2;
    }
    // The stream hands its output over in pieces: take until it has no more.
    samples.clear();
    std::vector<int16_t> piece(4096);
    while (SDL_AudioStreamAvailable(stream) > 0) {
        int got = SDL_AudioStreamGet(stream, piece.data(), int(piece.size() * 2));
        if (got <= 0)
            break;
        samples.insert(samples.end(), piece.begin(), piece.begin() + got / 2);
    }
    samples.resize(size_t((uint64_t(frames) * 8000 + uint64_t(spec.freq) / 2) / uint64_t(spec.freq)), 0);
    return 0;
}

int readWaveAsMicrophone(const std::filesystem::path& path, std::vector<int16_t>& samples, std::string& error)
{
    // Read with the C library, which reports a failure (a folder, which opens
    // but cannot be read) as a result where the stream library would throw.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    while (file) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk)
            break;
    }
    if (!file || std::ferror(file.get())) {
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return 2;
    }
    if (int result = convertWaveToMicrophone(bytes, samples, error); result != 0) {
        error = path.string() + ": " + error;
        return result;
    }
    return 0;
}

} // namespace platform
