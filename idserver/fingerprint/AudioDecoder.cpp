/*
 * Turns audio files and tracker modules into float samples, along one path for fingerprinting and
 * another for listening. For fingerprinting, decodeFile collects the blocks that streamFile hands
 * out, and streamFile passes module names to streamModule and other files to AudioStream.
 * decodeForListening bypasses that path and calls the two libraries itself, since it keeps the
 * source's rate and up to two channels. The file's extension picks the library, and a call that
 * yields no samples counts as a failure.
 */
#include "fingerprint/AudioDecoder.h"

#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>

#include "base/FileReader.h"
#include "fingerprint/AudioStream.h"
#include "fingerprint/FingerprintSettings.h"

namespace idserver {

namespace {
// Modules are small (samples and patterns); anything larger is not one.
constexpr size_t MAX_MODULE_BYTES = 64u << 20;
} // namespace

bool AudioDecoder::isModuleName(const std::string& path)
{
    // Only the last extension counts, dot included: "tune.old.XM" gives ".xm" after lowering,
    // while "mod.tune" gives ".tune" and is not taken for a module.
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // holds for non-ASCII bytes where char is signed.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : { ".mod", ".xm", ".it", ".s3m", ".mptm", ".669", ".mtm", ".med", ".okt", ".stm" }) {
        if (ext == known)
            return true;
    }
    return false;
}

Result AudioDecoder::streamModule(const std::string& path, const Consumer& consume, std::string& error,
                                  double maxSeconds)
{
    std::vector<uint8_t> bytes;
    Result read = readWholeFile(path, MAX_MODULE_BYTES, bytes);
    if (read != RESULT_OK) {
        // An oversized file is reported as unsupported, apart from one that could not be read.
        error = read == RESULT_TOO_LONG ? "module file too large" : "cannot read file";
        return read == RESULT_TOO_LONG ? RESULT_UNSUPPORTED : RESULT_IO_ERROR;
    }
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr);
    if (!module) {
        error = "not a readable tracker module";
        return RESULT_NOT_AUDIO;
    }
    // Rendered once through (no repeats) straight at the service's rate.
    openmpt_module_set_repeat_count(module, 0);
    const size_t limit = size_t(maxSeconds * SAMPLE_RATE);
    std::vector<float> block(4096);
    size_t rendered = 0;
    while (rendered < limit) {
        size_t got = openmpt_module_read_float_mono(module, SAMPLE_RATE, block.size(), block.data());
        if (got == 0)
            break;
        // Cuts the last block to the limit: with maxSeconds 1 the limit is 8000, so after a full
        // block of 4096 only 3904 of the next are passed on.
        got = std::min(got, limit - rendered);
        consume(block.data(), got);
        rendered += got;
    }
    // Destroyed before the empty check, so that both returns below leave no module behind.
    openmpt_module_destroy(module);
    if (rendered == 0) {
        error = "no audio in module";
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

Result AudioDecoder::streamFile(const std::string& path, const Consumer& consume, std::string& error, double maxSeconds)
{
    if (isModuleName(path))
        return streamModule(path, consume, error, maxSeconds);
    // Files are read through the stream reader, so that a whole file and a
    // file read block by block (tracklists) give the same samples.
    std::unique_ptr<AudioStream> stream;
    if (Result opened = AudioStream::openFile(path, stream, error); opened != RESULT_OK)
        return opened;
    const size_t limit = size_t(maxSeconds * SAMPLE_RATE);
    size_t delivered = 0;
    std::vector<float> block;
    while (delivered < limit) {
        // read() appends, so without this the consumer would get earlier samples again.
        block.clear();
        const bool more = stream->read(block);
        const size_t count = std::min(block.size(), limit - delivered);
        if (count > 0)
            consume(block.data(), count);
        delivered += count;
        // Tested only after delivery, because the read that reports the end may still have brought
        // samples.
        if (!more)
            break;
    }
    // A read error is reported only if nothing was delivered; after some samples the shorter audio
    // counts as a success.
    if (delivered == 0) {
        error = stream->error().empty() ? "no audio in file" : stream->error();
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

Result AudioDecoder::decodeFile(const std::string& path, std::vector<float>& samples, std::string& error,
                                double maxSeconds)
{
    samples.clear();
    // streamFile fails only when it has delivered nothing, so `samples` is empty after any
    // failure.
    return streamFile(
        path, [&](const float* block, size_t count) { samples.insert(samples.end(), block, block + count); }, error,
        maxSeconds);
}

Result AudioDecoder::decodeForListening(const std::string& path, std::vector<float>& interleaved, int& rate,
                                        int& channels, std::string& error, double maxSeconds)
{
    interleaved.clear();
    if (isModuleName(path)) {
        std::vector<uint8_t> bytes;
        if (readWholeFile(path, MAX_MODULE_BYTES, bytes) != RESULT_OK) {
            error = "cannot read file";
            return RESULT_IO_ERROR;
        }
        openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!module) {
            error = "not a readable tracker module";
            return RESULT_NOT_AUDIO;
        }
        openmpt_module_set_repeat_count(module, 0);
        rate = LISTENING_RATE;
        channels = 2;
        // Counts floats, not frames. Truncating before doubling keeps it even, so the cut never
        // splits a left and right pair.
        const size_t limit = size_t(maxSeconds * rate) * 2;
        std::vector<float> block(8192);
        while (interleaved.size() < limit) {
            size_t frames = openmpt_module_read_interleaved_float_stereo(module, rate, block.size() / 2, block.data());
            if (frames == 0)
                break;
            interleaved.insert(interleaved.end(), block.begin(),
                               block.begin() + long(std::min(frames * 2, limit - interleaved.size())));
        }
        openmpt_module_destroy(module);
    } else {
        SF_INFO info {};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            error = sf_strerror(nullptr);
            return RESULT_NOT_AUDIO;
        }
        rate = info.samplerate;
        // Mono stays mono; with more than two channels the first two are kept and the rest
        // dropped, not mixed in.
        int kept = std::min(info.channels, 2);
        channels = kept;
        const size_t limit = size_t(maxSeconds * rate);
        // libsndfile writes every channel of a frame, so the block needs room for all of them, not
        // just the kept ones.
        std::vector<float> block(size_t(4096) * size_t(info.channels));
        size_t frames = 0;
        while (frames < limit) {
            sf_count_t got = sf_readf_float(file, block.data(), 4096);
            if (got <= 0)
                break;
            for (sf_count_t f = 0; f < got && frames < limit; ++f, ++frames) {
                // In a six-channel file, frame 10 starts at index 60, so samples 60 and 61 are
                // kept.
                for (int c = 0; c < kept; ++c)
                    interleaved.push_back(block[size_t(f) * size_t(info.channels) + size_t(c)]);
            }
        }
        sf_close(file);
    }
    // Checked for both branches; `rate` and `channels` are already set by then, even when this
    // fails.
    if (interleaved.empty()) {
        error = "no audio in file";
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

} // namespace idserver
