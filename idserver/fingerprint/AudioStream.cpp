/*
 * Turns an audio file or a descriptor's raw bytes into mono samples at one rate, a block per call.
 * openFile or openRaw builds the stream and hands it out only if its resampler accepts the rate;
 * after that, m_file decides which source read() draws from. Each block is averaged over its
 * channels, pushed through the one resampler that lives as long as the stream, and appended to the
 * caller's vector. When the source gives no more, the resampler is flushed once and later calls
 * return false.
 */
#include "fingerprint/AudioStream.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

namespace {
constexpr size_t BLOCK_FRAMES = 8192;

struct EncodingName {
    const char* name;
    AudioStream::Encoding encoding;
    int bytes;
};
constexpr EncodingName ENCODINGS[] = {
    { "s16le", AudioStream::Encoding::S16LE, 2 }, { "s16be", AudioStream::Encoding::S16BE, 2 },
    { "s24le", AudioStream::Encoding::S24LE, 3 }, { "s32le", AudioStream::Encoding::S32LE, 4 },
    { "f32le", AudioStream::Encoding::F32LE, 4 }, { "u8", AudioStream::Encoding::U8, 1 },
};

int bytesOf(AudioStream::Encoding encoding)
{
    for (const EncodingName& e : ENCODINGS)
        if (e.encoding == encoding)
            return e.bytes;
    // Every encoding has a row in the table, so only a value outside the enum gets here. The
    // result is not zero because readRaw divides by the frame size.
    return 1;
}

float sampleAt(const uint8_t* p, AudioStream::Encoding encoding)
{
    switch (encoding) {
    case AudioStream::Encoding::S16LE:
        return float(int16_t(uint16_t(p[0] | p[1] << 8))) / 32768.0f;
    case AudioStream::Encoding::S16BE:
        return float(int16_t(uint16_t(p[1] | p[0] << 8))) / 32768.0f;
    case AudioStream::Encoding::S24LE:
        // The three bytes fill the top of a 32-bit word, so the sample's sign bit becomes the
        // word's: 00 00 80 gives 0x80000000, which is -1.0.
        return float(int32_t(uint32_t(p[0] << 8 | p[1] << 16 | uint32_t(p[2]) << 24)) / 2147483648.0);
    case AudioStream::Encoding::S32LE:
        return float(double(int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24))) / 2147483648.0);
    case AudioStream::Encoding::F32LE: {
        uint32_t bits = uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // A damaged stream must not carry infinities or NaN into the spectrogram.
        return value == value ? std::max(-1.0f, std::min(1.0f, value)) : 0.0f;
    }
    case AudioStream::Encoding::U8:
        // Unsigned samples rest at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
        return (float(p[0]) - 128.0f) / 128.0f;
    }
    return 0;
}
} // namespace

const char* AudioStream::ENCODING_NAMES = "s16le, s16be, s24le, s32le, f32le or u8";

bool AudioStream::parseEncoding(const std::string& name, Encoding& encoding)
{
    for (const EncodingName& e : ENCODINGS) {
        if (name == e.name) {
            encoding = e.encoding;
            return true;
        }
    }
    return false;
}

AudioStream::AudioStream(double rate, int channels)
    : m_resampler(rate)
    , m_channels(channels)
{
}

AudioStream::~AudioStream()
{
    // A descriptor given to openRaw is not closed here; it stays with the caller.
    if (m_file)
        sf_close(static_cast<SNDFILE*>(m_file));
}

Result AudioStream::openFile(const std::string& path, std::unique_ptr<AudioStream>& out, std::string& error)
{
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        return RESULT_NOT_AUDIO;
    }
    if (info.channels < 1 || info.samplerate < 1000) {
        // No stream owns the handle yet, so this path has to close it itself.
        sf_close(file);
        error = "unusable channel count or sample rate";
        return RESULT_UNSUPPORTED;
    }
    std::unique_ptr<AudioStream> stream(new AudioStream(info.samplerate, info.channels));
    // From here the destructor closes the file, also on the failing return below.
    stream->m_file = file;
    stream->m_frames = info.frames;
    if (!stream->m_resampler.valid()) {
        error = "cannot resample from this rate";
        return RESULT_UNSUPPORTED;
    }
    out = std::move(stream);
    return RESULT_OK;
}

Result AudioStream::openRaw(int fd, const RawFormat& format, std::unique_ptr<AudioStream>& out, std::string& error)
{
    std::unique_ptr<AudioStream> stream(new AudioStream(format.rate, format.channels));
    if (!stream->m_resampler.valid()) {
        error = "cannot resample from this rate";
        return RESULT_UNSUPPORTED;
    }
    stream->m_fd = fd;
    stream->m_encoding = format.encoding;
    out = std::move(stream);
    return RESULT_OK;
}

bool AudioStream::read(std::vector<float>& out)
{
    if (m_finished)
        return false;
    std::vector<float> mono;
    bool more = m_file ? readFile(mono) : readRaw(mono);
    m_resampler.push(mono.data(), mono.size(), out);
    if (!more) {
        m_resampler.finish(out);
        m_finished = true;
    }
    // The flushed tail must still reach the caller, so the last block returns true if `out` holds
    // anything, samples from earlier calls included.
    return more || !out.empty();
}

bool AudioStream::readFile(std::vector<float>& mono)
{
    m_interleaved.resize(BLOCK_FRAMES * size_t(m_channels));
    sf_count_t frames = sf_readf_float(static_cast<SNDFILE*>(m_file), m_interleaved.data(), sf_count_t(BLOCK_FRAMES));
    if (frames <= 0) {
        // Zero frames can mean the end or a failure; only the library's status tells them apart.
        int status = sf_error(static_cast<SNDFILE*>(m_file));
        if (status != SF_ERR_NO_ERROR)
            m_error = sf_error_number(status);
        return false;
    }
    m_framesRead += frames;
    mono.resize(size_t(frames));
    for (size_t i = 0; i < size_t(frames); ++i) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += m_interleaved[i * size_t(m_channels) + size_t(c)];
        mono[i] = sum / float(m_channels);
    }
    return true;
}

bool AudioStream::readRaw(std::vector<float>& mono)
{
    const size_t frameBytes = size_t(bytesOf(m_encoding)) * size_t(m_channels);
    // Bytes of an incomplete frame from the last call stay in front, and the new ones are read in
    // behind them.
    const size_t kept = m_bytes.size();
    m_bytes.resize(kept + BLOCK_FRAMES * frameBytes);
    ssize_t got;
    do {
        got = ::read(m_fd, m_bytes.data() + kept, m_bytes.size() - kept);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        m_error = std::string("cannot read: ") + std::strerror(errno);
    // At the end or on an error this leaves just the kept bytes, less than one frame, so no
    // samples come out.
    m_bytes.resize(kept + size_t(std::max<ssize_t>(got, 0)));
    // With 16-bit stereo a frame is 4 bytes: 10 bytes give 2 frames, and 2 bytes wait for the next
    // call.
    const size_t frames = m_bytes.size() / frameBytes;
    const int sampleBytes = bytesOf(m_encoding);
    mono.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += sampleAt(&m_bytes[i * frameBytes + size_t(c * sampleBytes)], m_encoding);
        mono[i] = sum / float(m_channels);
    }
    // A frame cut between two reads waits for the rest of it.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(frames * frameBytes));
    // A short read is normal for a pipe and does not end the stream; only zero bytes or an error
    // does.
    return got > 0;
}

double AudioStream::progress() const
{
    // The cap covers files that yield more frames than their header announced.
    return m_frames > 0 ? std::min(1.0, double(m_framesRead) / double(m_frames)) : 0.0;
}

} // namespace idserver
