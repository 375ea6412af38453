/*
 * Reduces a spectrogram to one 32-bit word per frame, each bit telling whether the level
 * difference between two neighbouring bands rose over a short lag. bandEnergies averages the log
 * powers into bands, and fromEnergies smooths them, takes the differences and sets the bits, with
 * optional two-bit weights held as two parallel words. The two steps are separate so that energies
 * can be kept and passed through onCatalogueFrames, which resamples them for another playing
 * speed, before the bits are made. encode and decode carry only the bits.
 */
#include "fingerprint/RecordingPrint.h"

#include <algorithm>
#include <cmath>

namespace idserver {

namespace {
// Band edges in bins: each band at least one bin wide.
std::vector<int> bandEdges(const RecordingPrintSettings& s)
{
    const double binHz = double(SAMPLE_RATE) / FRAME_SIZE;
    std::vector<int> edges;
    for (int b = 0; b <= s.bands; ++b) {
        double hz = s.lowHz * std::pow(s.highHz / s.lowHz, double(b) / s.bands);
        int bin = int(std::lround(hz / binHz));
        // Narrow low bands can round to the same bin: edges of 10, 10, 11 become 10, 11, 12.
        if (!edges.empty())
            bin = std::max(bin, edges.back() + 1);
        edges.push_back(std::min(bin, BIN_COUNT - 1));
    }
    return edges;
}
} // namespace

RecordingPrint RecordingPrint::make(const Spectrogram& spectrogram, const RecordingPrintSettings& settings,
                                    bool withWeights)
{
    return make(spectrogram.values.data(), spectrogram.frames, settings, withWeights);
}

// Neighbouring bands give one bit per pair, so 33 bands fill a 32-bit word and 2 are the fewest
// that give a bit. Energies must be laid out with this count, not the raw setting.
int RecordingPrint::bandCount(const RecordingPrintSettings& settings)
{
    return std::clamp(settings.bands, 2, 33);
}

RecordingPrint RecordingPrint::make(const float* values, int frames, const RecordingPrintSettings& settings,
                                    bool withWeights)
{
    return fromEnergies(bandEnergies(values, frames, settings), settings, withWeights);
}

std::vector<float> RecordingPrint::bandEnergies(const float* values, int frames, const RecordingPrintSettings& settings,
                                                double speed)
{
    RecordingPrintSettings s = settings;
    s.bands = bandCount(settings);
    // A recording played faster has its frequencies raised by the same factor: at speed 1.05 a 300
    // Hz edge is read at 315 Hz.
    s.lowHz *= speed;
    s.highHz *= speed;
    const int bands = s.bands;
    const std::vector<int> edges = bandEdges(s);
    // The mean log power of each band's bins.
    std::vector<float> raw(size_t(std::max(0, frames)) * size_t(bands));
    for (int f = 0; f < frames; ++f) {
        const float* row = values + size_t(f) * BIN_COUNT;
        for (int b = 0; b < bands; ++b) {
            float sum = 0;
            for (int k = edges[size_t(b)]; k < edges[size_t(b) + 1]; ++k)
                sum += row[k];
            raw[size_t(f) * size_t(bands) + size_t(b)] = sum / float(edges[size_t(b) + 1] - edges[size_t(b)]);
        }
    }
    return raw;
}

// Row t of the result is catalogue frame from + t, interpolated between the two stream rows around
// it. Frame 100 at speed 1.05 with streamBase 90 falls at 5.238, so it takes 0.762 of row 5 and
// 0.238 of row 6. Positions outside the held rows repeat the first or last one, and with no rows
// the result is zeros.
std::vector<float> RecordingPrint::onCatalogueFrames(const float* energies, int64_t streamBase, int64_t streamFrames,
                                                     int bands, double speed, int64_t from, int count)
{
    std::vector<float> out(size_t(std::max(0, count)) * size_t(bands), 0.0f);
    if (streamFrames <= 0)
        return out;
    for (int t = 0; t < count; ++t) {
        double at = double(from + t) / speed - double(streamBase);
        at = std::clamp(at, 0.0, double(streamFrames - 1));
        int64_t k = int64_t(at);
        int64_t next = std::min(k + 1, streamFrames - 1);
        float frac = float(at - double(k));
        for (int b = 0; b < bands; ++b) {
            out[size_t(t) * size_t(bands) + size_t(b)] = energies[size_t(k) * size_t(bands) + size_t(b)] * (1 - frac)
                + energies[size_t(next) * size_t(bands) + size_t(b)] * frac;
        }
    }
    return out;
}

RecordingPrint RecordingPrint::fromEnergies(const std::vector<float>& raw, const RecordingPrintSettings& settings,
                                            bool withWeights)
{
    RecordingPrint print;
    const int bands = bandCount(settings);
    const int frames = int(raw.size() / size_t(bands));
    // Averaged over a few frames first.
    std::vector<float> energy(raw.size());
    const int w = std::max(0, settings.smoothFrames);
    for (int f = 0; f < frames; ++f) {
        for (int b = 0; b < bands; ++b) {
            float sum = 0;
            int n = 0;
            // The window is cut short at both ends of the clip, so the sum is divided by the n
            // frames really added.
            for (int g = std::max(0, f - w); g <= std::min(frames - 1, f + w); ++g, ++n)
                sum += raw[size_t(g) * size_t(bands) + size_t(b)];
            energy[size_t(f) * size_t(bands) + size_t(b)] = sum / float(n);
        }
    }
    // A lag of 0 would compare each frame with itself and leave every difference at zero.
    const int lag = std::max(1, settings.lagFrames);
    std::vector<float> delta(size_t(std::max(0, frames)) * size_t(bands - 1), 0.0f);
    for (int f = lag; f < frames; ++f) {
        const float* now = energy.data() + size_t(f) * size_t(bands);
        const float* before = energy.data() + size_t(f - lag) * size_t(bands);
        // A level change common to both bands cancels in the band difference, and a fixed
        // colouring of either band cancels over the lag. Levels 5 and 3 now against 4 and 4 before
        // give 2 - 0 = 2, a set bit.
        for (int b = 0; b + 1 < bands; ++b)
            delta[size_t(f) * size_t(bands - 1) + size_t(b)] = (now[b] - now[b + 1]) - (before[b] - before[b + 1]);
    }
    print.bits.assign(size_t(std::max(0, frames)), 0);
    for (int f = 0; f < frames; ++f) {
        uint32_t word = 0;
        for (int b = 0; b + 1 < bands; ++b)
            word |= uint32_t(delta[size_t(f) * size_t(bands - 1) + size_t(b)] > 0) << b;
        print.bits[size_t(f)] = word;
    }
    if (!withWeights)
        return print;
    // A bit's weight grows with how far its difference is from zero, in
    // steps of the clip's own median distance: a bit that noise barely
    // tipped weighs nothing, one that noise could hardly flip weighs three.
    std::vector<float> magnitudes;
    // The first lag frames have no earlier frame to compare with; their zero differences would
    // drag the median down.
    for (int f = lag; f < frames; ++f) {
        for (int b = 0; b + 1 < bands; ++b)
            magnitudes.push_back(std::fabs(delta[size_t(f) * size_t(bands - 1) + size_t(b)]));
    }
    float median = 0;
    if (!magnitudes.empty()) {
        std::nth_element(magnitudes.begin(), magnitudes.begin() + long(magnitudes.size() / 2), magnitudes.end());
        median = magnitudes[magnitudes.size() / 2];
    }
    print.weightLow.assign(print.bits.size(), 0);
    print.weightHigh.assign(print.bits.size(), 0);
    // A clip with no change in most places, such as digital silence, has no scale to measure by,
    // so its weights stay zero.
    if (median <= 0)
        return print;
    for (int f = lag; f < frames; ++f) {
        uint32_t low = 0, high = 0;
        for (int b = 0; b + 1 < bands; ++b) {
            float m = std::fabs(delta[size_t(f) * size_t(bands - 1) + size_t(b)]) / median;
            // With a median of 2, distances of 0.4, 1, 2.5 and 3 give ratios of 0.2, 0.5, 1.25 and
            // 1.5, so weights of 0, 1, 2 and 3. Weight 2 sets only the bit in high.
            int weight = m < 0.25f ? 0 : m < 0.75f ? 1 : m < 1.5f ? 2 : 3;
            low |= uint32_t(weight & 1) << b;
            high |= uint32_t(weight >> 1) << b;
        }
        print.weightLow[size_t(f)] = low;
        print.weightHigh[size_t(f)] = high;
    }
    return print;
}

// The lowest byte goes first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
std::vector<uint8_t> RecordingPrint::encode() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(bits.size() * 4);
    for (uint32_t word : bits) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(word >> (8 * k)));
    }
    return bytes;
}

// A size that is not whole words fails and leaves bits empty; a size of zero succeeds, also with
// empty bits.
bool RecordingPrint::decode(const uint8_t* bytes, size_t size, std::vector<uint32_t>& bits)
{
    bits.clear();
    if (size % 4 != 0)
        return false;
    bits.resize(size / 4);
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint8_t* p = bytes + 4 * i;
        bits[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return true;
}

} // namespace idserver
