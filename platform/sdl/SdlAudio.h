#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform {

// SDL's audio subsystem is started only while a device is open, so an idle
// program holds no connection to the sound server. Its start, stop and the
// opening and closing of devices happen under this lock: the recording
// worker and the loop thread both use it.
std::mutex& sdlAudioLock();
// Starts the subsystem for one more user (call with sdlAudioLock held); false
// when no real audio driver is available.
bool acquireSdlAudio();
void releaseSdlAudio();

// Reads a WAV file of any common PCM layout and converts it to 8000 Hz,
// 16-bit mono samples; a file already in that format keeps its samples
// unchanged. Returns 0, or 2 with a one-line reason in error.
int readWaveAsMicrophone(const std::filesystem::path&, std::vector<int16_t>& samples, std::string& error);
// The same from bytes in memory.
int convertWaveToMicrophone(std::span<const unsigned char> wave, std::vector<int16_t>& samples, std::string& error);

} // namespace platform
