// libFuzzer target for the service's WAV image reader, which reads request
// bodies straight from the network: any body must be refused with a code or
// give samples of a sane length, never crash or read past its end.
#include "fingerprint/FingerprintSettings.h"
#include "server/WavImageReader.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<float> samples;
    idserver::Result result = idserver::WavImageReader::read(data, size, samples);
    if (result != idserver::RESULT_OK)
        return 0;
    const double seconds = double(samples.size()) / idserver::SAMPLE_RATE;
    // The resampler may add or drop a few samples at either end.
    if (seconds > idserver::WavImageReader::MAX_SECONDS + 0.1 || seconds < idserver::WavImageReader::MIN_SECONDS - 0.1)
        std::abort();
    for (float s : samples) {
        if (!std::isfinite(s))
            std::abort();
    }
    return 0;
}
