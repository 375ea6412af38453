/*
 * Turns an audio file into mono samples: libsndfile delivers it in blocks, the channels of each
 * frame are averaged, and a Resampler passes the result on into the caller's vector. A file that
 * cannot be opened or gives no samples ends as RESULT_NOT_AUDIO, an unusable format as
 * RESULT_UNSUPPORTED. The file handle is closed by hand before each return that follows a
 * successful open.
 */
#include "AudioDecoder.h"

#include <sndfile.h>

#include "Resampler.h"

namespace idserver {

Result AudioDecoder::decodeFile(const std::string& path, std::vector<float>& samples, std::string& error)
{
    samples.clear();
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // libsndfile's own text for a file it cannot parse is often about pipes
        // or missing files; say what matters and keep its words after.
        error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        return RESULT_NOT_AUDIO;
    }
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
    // sf_readf_float counts frames, not single values, so stereo needs 2 * 8192 = 16384 floats
    // here.
    std::vector<float> interleaved(size_t(BLOCK) * info.channels), mono(BLOCK);
    for (;;) {
        sf_count_t frames = sf_readf_float(file, interleaved.data(), BLOCK);
        if (frames <= 0)
            break;
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += interleaved[size_t(i) * info.channels + c];
            mono[i] = sum / float(info.channels);
        }
        resampler.push(mono.data(), size_t(frames), samples);
    }
    // The status must be read while the handle is open. It only matters when nothing was decoded:
    // a file that breaks off midway keeps its earlier audio.
    int status = sf_error(file);
    sf_close(file);
    resampler.finish(samples);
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
