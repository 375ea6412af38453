#include "fingerprint/AudioDecoder.h"

#include <libopenmpt/libopenmpt.h>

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
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : { ".mod", ".xm", ".it", ".s3m", ".mptm", ".669", ".mtm", ".med", ".okt", ".stm" }) {
        if (ext == known)
            return true;
    }
    return false;
}

Result AudioDecoder::decodeModule(const std::string& path, std::vector<float>& samples, std::string& error,
                                  double maxSeconds)
{
    std::vector<uint8_t> bytes;
    Result read = readWholeFile(path, MAX_MODULE_BYTES, bytes);
    if (read != RESULT_OK) {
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
    while (samples.size() < limit) {
        size_t got = openmpt_module_read_float_mono(module, SAMPLE_RATE, block.size(), block.data());
        if (got == 0)
            break;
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
    // Files are read through the stream reader, so that a whole file and a
    // file read block by block (tracklists) give the same samples.
    std::unique_ptr<AudioStream> stream;
    if (Result opened = AudioStream::openFile(path, stream, error); opened != RESULT_OK)
        return opened;
    const size_t limit = size_t(maxSeconds * SAMPLE_RATE);
    while (samples.size() < limit && stream->read(samples)) { }
    if (samples.size() > limit)
        samples.resize(limit);
    if (samples.empty()) {
        error = stream->error().empty() ? "no audio in file" : stream->error();
        return RESULT_NOT_AUDIO;
    }
    return RESULT_OK;
}

} // namespace idserver
