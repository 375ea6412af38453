/*
 * Decodes a recording into mono float samples at the service's rate, up to a given length.
 * decodeFile picks the route by file extension: tracker modules are rendered by libopenmpt
 * directly at that rate, while other files are read by libsndfile in blocks, mixed down and passed
 * through the Resampler. Both routes append to the caller's vector, which decodeFile empties
 * first, and report failure by a Result with a text in error.
 */
#include "fingerprint/AudioDecoder.h"

#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>

#include "base/FileReader.h"
#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/Resampler.h"

namespace idserver {

namespace {
// Modules are small (samples and patterns); anything larger is not one.
constexpr size_t MAX_MODULE_BYTES = 64u << 20;
} // namespace

// Judges by the extension alone, without opening the file; case is ignored, so Song.XM counts as a
// module.
bool AudioDecoder::isModuleName(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : { ".mod", ".xm", ".it", ".s3m", ".mptm", ".669", ".mtm", ".med", ".okt", ".stm" }) {
        if (ext == known)
            return true;
    }
    return false;
}

// Expects samples to be empty on entry: it appends, and both the limit and the final check look at
// the vector's whole size.
Result AudioDecoder::decodeModule(const std::string& path, std::vector<float>& samples, std::string& error,
                                  double maxSeconds)
{
    std::vector<uint8_t> bytes;
    Result read = readWholeFile(path, MAX_MODULE_BYTES, bytes);
    if (read != RESULT_OK) {
        error = read == RESULT_TOO_LONG ? "module file too large" : "cannot read file";
        // Too large a file is reported as unsupported, any other read failure as an I/O error.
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
    while (samples.size() < limit) {
        size_t got = openmpt_module_read_float_mono(module, SAMPLE_RATE, block.size(), block.data());
        if (got == 0)
            break;
        // The last block is cut to what is left: with a limit of 10000, the blocks add 4096, 4096
        // and 1808. The loop condition keeps the subtraction above zero.
        samples.insert(samples.end(), block.begin(), block.begin() + long(std::min(got, limit - samples.size())));
    }
    openmpt_module_destroy(module);
    if (samples.empty()) {
        error = "no audio in module";
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

Result AudioDecoder::decodeFile(const std::string& path, std::vector<float>& samples, std::string& error,
                                double maxSeconds)
{
    samples.clear();
    if (isModuleName(path))
        return decodeModule(path, samples, error, maxSeconds);
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // libsndfile's own text for a file it cannot parse is often about pipes
        // or missing files; say what matters and keep its words after.
        error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        return RESULT_NOT_AUDIO;
    }
    // The channel count is a divisor in the mixdown below, so zero must not get past here.
    if (info.channels < 1 || info.samplerate < 1000) {
        sf_close(file);
        error = "unusable channel count or sample rate";
        return RESULT_UNSUPPORTED;
    }
    Resampler resampler(info.samplerate);
    if (!resampler.valid()) {
        sf_close(file);
        error = "cannot resample";
        return RESULT_UNSUPPORTED;
    }
    constexpr sf_count_t BLOCK = 8192;
    // libsndfile counts frames here, one sample for each channel, so the interleaved buffer is
    // larger by the channel count.
    std::vector<float> interleaved(size_t(BLOCK) * info.channels), mono(BLOCK);
    const size_t limit = size_t(maxSeconds * SAMPLE_RATE);
    while (samples.size() < limit) {
        sf_count_t frames = sf_readf_float(file, interleaved.data(), BLOCK);
        if (frames <= 0)
            break;
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += interleaved[size_t(i) * info.channels + c];
            // Averages the channels instead of summing them, so the mix stays within their range:
            // 0.5 and 0.1 give 0.3.
            mono[i] = sum / float(info.channels);
        }
        resampler.push(mono.data(), size_t(frames), samples);
    }
    // The status has to be fetched before closing, which invalidates the handle.
    int status = sf_error(file);
    sf_close(file);
    resampler.finish(samples);
    // The loop checks the limit only between blocks, so the last one can overshoot; the cut comes
    // after finish, which is handed the same vector.
    if (samples.size() > limit)
        samples.resize(limit);
    // A read error counts only if nothing was decoded; a file that breaks off midway still returns
    // the samples before the break as a success.
    if (status != SF_ERR_NO_ERROR && samples.empty()) {
        error = sf_error_number(status);
        return RESULT_NOT_AUDIO;
    }
    if (samples.empty()) {
        error = "no audio in file";
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

} // namespace idserver
