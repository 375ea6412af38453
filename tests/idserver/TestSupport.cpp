#include "TestSupport.h"

#include <cmath>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "FingerprintSettings.h"

namespace idserver::test {

std::vector<float> withNoise(const std::vector<float>& signal, double snrDb, uint32_t seed)
{
    double power = 0;
    for (float v : signal)
        power += double(v) * v;
    power /= double(std::max<size_t>(1, signal.size()));
    double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<float> out(signal);
    for (float& v : out)
        v += float(gauss(random));
    return out;
}

std::vector<float> excerpt(const std::vector<float>& samples, double start, double seconds)
{
    size_t from = std::min(samples.size(), size_t(start * SAMPLE_RATE));
    size_t to = std::min(samples.size(), from + size_t(seconds * SAMPLE_RATE));
    return std::vector<float>(samples.begin() + long(from), samples.begin() + long(to));
}

std::vector<float> bandLimited(const std::vector<float>& samples)
{
    const double dt = 1.0 / SAMPLE_RATE;
    const double rcHigh = 1.0 / (2 * M_PI * 300), rcLow = 1.0 / (2 * M_PI * 3400);
    const double aHigh = rcHigh / (rcHigh + dt), aLow = dt / (rcLow + dt);
    std::vector<float> out(samples.size());
    double high = 0, low = 0, previous = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        high = aHigh * (high + samples[i] - previous);
        previous = samples[i];
        low += aLow * (high - low);
        out[i] = float(low);
    }
    return out;
}

std::map<std::string, std::string> parseReplyLikeClient(const std::string& body)
{
    std::map<std::string, std::string> values;
    size_t zero = body.find('\0');
    if (zero == std::string::npos || zero + 4 > body.size())
        return values;
    std::string text = body.substr(zero + 4);
    text = text.substr(0, text.find('\0'));
    for (const char* name : { "ALBUM", "ARTIST", "TRACK_TITLE", "ALBUM_ART", "WALLPAPER", "RINGER", "SMS_MESSAGE",
                              "RECOMMEND", "FULL_SONG" }) {
        std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
        size_t o = text.find(open), c = text.find(close);
        if (o == std::string::npos || c == std::string::npos || c < o + open.size())
            continue;
        values[name] = text.substr(o + open.size(), c - o - open.size());
    }
    return values;
}

std::string temporaryFolder(const std::string& name)
{
    std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("idserver-test-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.string();
}

} // namespace idserver::test
