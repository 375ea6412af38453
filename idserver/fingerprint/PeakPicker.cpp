#include "fingerprint/PeakPicker.h"

#include <algorithm>
#include <cmath>

namespace idserver {

namespace {
// Anything quieter than this log power is treated as silence (about -80 dB).
constexpr float SILENCE_LOG_POWER = -18.4f;

// The maxima below and the running means work along the rows of bins: a
// row is contiguous, so the compiler turns each inner loop into vector
// instructions, where walking one bin down the frames strides through the
// spectrogram a row at a time.

// Each value of a row becomes the maximum of the values within `half`
// places either side.
void maxAlongRow(const float* in, float* out, int n, int half)
{
    std::copy(in, in + n, out);
    for (int d = 1; d <= half && d < n; ++d) {
        for (int i = d; i < n; ++i)
            out[i] = std::max(out[i], in[i - d]);
        for (int i = 0; i + d < n; ++i)
            out[i] = std::max(out[i], in[i + d]);
    }
}

// Each value becomes the maximum of the same bin within `half` frames
// either side; bins [lo, lo + width) of rows of BIN_COUNT values.
void maxAcrossRows(const float* in, float* out, int frames, int lo, int width, int half)
{
    for (int f = 0; f < frames; ++f) {
        float* o = out + size_t(f) * BIN_COUNT + lo;
        std::copy(in + size_t(f) * BIN_COUNT + lo, in + size_t(f) * BIN_COUNT + lo + width, o);
        for (int k = std::max(0, f - half); k <= std::min(frames - 1, f + half); ++k) {
            const float* row = in + size_t(k) * BIN_COUNT + lo;
            for (int b = 0; b < width; ++b)
                o[b] = std::max(o[b], row[b]);
        }
    }
}

// Running sums down the frames of bins [lo, lo + width): row f + 1 of
// `prefix` holds, for each bin, the sum of its values in frames 0 to f. In
// double, and each bin summed in frame order, so a mean over any stretch is
// the same to the bit however the rows are walked.
void prefixDownFrames(const float* values, int frames, int lo, int width, std::vector<double>& prefix)
{
    prefix.assign(size_t(frames + 1) * size_t(width), 0.0);
    for (int f = 0; f < frames; ++f) {
        const double* above = &prefix[size_t(f) * size_t(width)];
        double* row = &prefix[size_t(f + 1) * size_t(width)];
        const float* in = values + size_t(f) * BIN_COUNT + lo;
        for (int b = 0; b < width; ++b)
            row[b] = above[b] + in[b];
    }
}
} // namespace

std::vector<int> PeakPicker::bandEdges() const
{
    std::vector<int> edges(m_settings.bandCount + 1);
    double ratio = double(m_settings.highBin) / m_settings.lowBin;
    for (int i = 0; i <= m_settings.bandCount; ++i) {
        edges[i] = int(std::lround(m_settings.lowBin * std::pow(ratio, double(i) / m_settings.bandCount)));
    }
    return edges;
}

std::vector<float> PeakPicker::whiten(const Spectrogram& s) const
{
    std::vector<float> white(s.values.size());
    // Sixteen bins at a time (a cache line of each row): the running sums
    // of a whole song's bins at once would take some 35 MB for ten minutes.
    constexpr int BLOCK = 16;
    std::vector<double> prefix;
    std::vector<float> window;
    for (int lo = m_settings.lowBin; lo < m_settings.highBin; lo += BLOCK) {
        const int width = std::min(BLOCK, m_settings.highBin - lo);
        prefixDownFrames(s.values.data(), s.frames, lo, width, prefix);
        for (int f = 0; f < s.frames; ++f) {
            const int from = std::max(0, f - m_settings.whitenFrames);
            const int to = std::min(s.frames, f + m_settings.whitenFrames + 1);
            const double* top = &prefix[size_t(to) * size_t(width)];
            const double* bottom = &prefix[size_t(from) * size_t(width)];
            const float* in = &s.values[size_t(f) * BIN_COUNT + lo];
            float* out = &white[size_t(f) * BIN_COUNT + lo];
            if (m_settings.floorPercentile > 0) {
                for (int b = 0; b < width; ++b)
                    out[b] = in[b] - percentileFloor(s, f, lo + b, window);
            } else {
                for (int b = 0; b < width; ++b)
                    out[b] = in[b] - float((top[b] - bottom[b]) / (to - from));
            }
        }
        if (m_settings.smoothFrames > 0) {
            // The sums are taken before any value is replaced by its mean.
            prefixDownFrames(white.data(), s.frames, lo, width, prefix);
            for (int f = 0; f < s.frames; ++f) {
                const int from = std::max(0, f - m_settings.smoothFrames);
                const int to = std::min(s.frames, f + m_settings.smoothFrames + 1);
                const double* top = &prefix[size_t(to) * size_t(width)];
                const double* bottom = &prefix[size_t(from) * size_t(width)];
                float* out = &white[size_t(f) * BIN_COUNT + lo];
                for (int b = 0; b < width; ++b)
                    out[b] = float((top[b] - bottom[b]) / (to - from));
            }
        }
    }
    if (m_settings.acrossBins > 0)
        subtractAcrossBins(white, s.frames);
    return white;
}

// The floor samples every fourth frame of the window, counted from the frame
// itself, so a chunk picked on its own finds the same floor as the whole clip.
float PeakPicker::percentileFloor(const Spectrogram& s, int frame, int bin, std::vector<float>& window) const
{
    constexpr int STEP = 4;
    window.clear();
    int reach = m_settings.whitenFrames / STEP;
    for (int k = -reach; k <= reach; ++k) {
        int f = frame + k * STEP;
        if (f >= 0 && f < s.frames)
            window.push_back(s.at(f, bin));
    }
    auto nth = window.begin() + long((window.size() - 1) * size_t(m_settings.floorPercentile) / 100);
    std::nth_element(window.begin(), nth, window.end());
    return *nth;
}

void PeakPicker::subtractAcrossBins(std::vector<float>& white, int frames) const
{
    int lo = m_settings.lowBin, hi = m_settings.highBin;
    std::vector<double> prefix(size_t(hi - lo) + 1);
    for (int f = 0; f < frames; ++f) {
        float* row = &white[size_t(f) * BIN_COUNT];
        prefix[0] = 0;
        for (int b = lo; b < hi; ++b)
            prefix[size_t(b - lo) + 1] = prefix[size_t(b - lo)] + row[b];
        for (int b = lo; b < hi; ++b) {
            int from = std::max(lo, b - m_settings.acrossBins), to = std::min(hi, b + m_settings.acrossBins + 1);
            row[b] -= float((prefix[size_t(to - lo)] - prefix[size_t(from - lo)]) / (to - from));
        }
    }
}

std::vector<Peak> PeakPicker::pick(const Spectrogram& s) const
{
    std::vector<Peak> peaks;
    if (s.frames == 0)
        return peaks;
    std::vector<float> white = whiten(s);
    std::vector<float> byBin(white.size()), both(white.size());
    int lo = m_settings.lowBin, width = m_settings.highBin - m_settings.lowBin;
    if (width <= 0)
        return peaks;
    for (int f = 0; f < s.frames; ++f) {
        size_t row = size_t(f) * BIN_COUNT + lo;
        maxAlongRow(&white[row], &byBin[row], width, m_settings.neighbourBins);
    }
    maxAcrossRows(byBin.data(), both.data(), s.frames, lo, width, m_settings.neighbourFrames);

    std::vector<int> edges = bandEdges();
    std::vector<Peak> tile;
    for (int start = 0; start < s.frames; start += m_settings.tileFrames) {
        int end = std::min(s.frames, start + m_settings.tileFrames);
        for (int band = 0; band < m_settings.bandCount; ++band) {
            tile.clear();
            for (int f = start; f < end; ++f) {
                for (int b = edges[band]; b < edges[band + 1]; ++b) {
                    size_t i = size_t(f) * BIN_COUNT + b;
                    if (white[i] >= m_settings.minContrast && white[i] == both[i] && s.values[i] > SILENCE_LOG_POWER) {
                        tile.push_back({ f, b, white[i] + m_settings.levelWeight * s.values[i] });
                    }
                }
            }
            size_t keep = std::min(tile.size(), size_t(m_settings.peaksPerTileBand));
            std::partial_sort(tile.begin(), tile.begin() + keep, tile.end(),
                              [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
            peaks.insert(peaks.end(), tile.begin(), tile.begin() + keep);
        }
    }
    std::sort(peaks.begin(), peaks.end(),
              [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; });
    return peaks;
}

} // namespace idserver
