#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "fingerprint/Resampler.h"

namespace idserver {

// Audio of any length, read a block at a time as mono at SAMPLE_RATE, so
// that an hour-long recording never has to be in memory: a file libsndfile
// reads, or raw samples (from a pipe) in a format given by name.
class AudioStream {
public:
    // Raw sample encodings, as sox and ffmpeg name them.
    enum class Encoding { S16LE, S16BE, S24LE, S32LE, F32LE, U8 };
    struct RawFormat {
        double rate = 44100;
        int channels = 2;
        Encoding encoding = Encoding::S16LE;
    };
    // "s16le" ... ; false for a name it does not know.
    static bool parseEncoding(const std::string& name, Encoding& encoding);
    static const char* ENCODING_NAMES; // for messages: "s16le, s16be, ..."

    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // A file: on failure `error` says why in words.
    static Result openFile(const std::string& path, std::unique_ptr<AudioStream>& out, std::string& error);
    // Raw samples from a file descriptor (standard input), read as they come.
    static Result openRaw(int fd, const RawFormat& format, std::unique_ptr<AudioStream>& out, std::string& error);

    // Appends the next samples to `out`; false at the end (or on a read
    // error, after which error() says so).
    bool read(std::vector<float>& out);
    // How much of a file was read, 0 to 1 (0 for raw input, whose length is not known).
    double progress() const;
    const std::string& error() const { return m_error; }

private:
    AudioStream(double rate, int channels);
    bool readFile(std::vector<float>& mono);
    bool readRaw(std::vector<float>& mono);

    Resampler m_resampler;
    int m_channels;
    void* m_file = nullptr; // SNDFILE
    int64_t m_frames = 0;   // of the file, when known
    int64_t m_framesRead = 0;
    int m_fd = -1;
    Encoding m_encoding = Encoding::S16LE;
    std::vector<uint8_t> m_bytes; // raw bytes not yet a whole frame
    std::vector<float> m_interleaved;
    bool m_finished = false;
    std::string m_error;
};

} // namespace idserver
