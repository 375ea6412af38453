#include "fingerprint/PeakPicker.h"

#include <algorithm>
#include <cmath>

namespace idserver {

namespace {
// Anything quieter than this log power is treated as silence (about -80 dB).
constexpr float SILENCE_LOG_POWER = -18.4f;

// Sliding maximum of width 2 * half + 1 over n values taken every stride.
void slidingMax(const float* in, float* out, int n, int stride, int half)
{
    for (int i = 0; i < n; ++i) {
        int lo = std::max(0, i - half), hi = std::min(n - 1, i + half);
        float m = in[size_t(lo) * stride];
        for (int k = lo + 1; k <= hi; ++k)
            m = std::max(m, in[size_t(k) * stride]);
        out[size_t(i) * stride] = m;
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
    std::vector<double> prefix(s.frames + 1);
    std::vector<float> window;
    for (int b = m_settings.lowBin; b < m_settings.highBin; ++b) {
        prefix[0] = 0;
        for (int f = 0; f < s.frames; ++f)
            prefix[f + 1] = prefix[f] + s.at(f, b);
        for (int f = 0; f < s.frames; ++f) {
            int lo = std::max(0, f - m_settings.whitenFrames), hi = std::min(s.frames, f + m_settings.whitenFrames + 1);
            float floor = m_settings.floorPercentile > 0 ? percentileFloor(s, f, b, window)
                                                         : float((prefix[hi] - prefix[lo]) / (hi - lo));
            white[size_t(f) * BIN_COUNT + b] = s.at(f, b) - floor;
        }
        if (m_settings.smoothFrames > 0) {
            for (int f = 0; f < s.frames; ++f)
                prefix[f + 1] = prefix[f] + white[size_t(f) * BIN_COUNT + b];
            for (int f = 0; f < s.frames; ++f) {
                int lo = std::max(0, f - m_settings.smoothFrames),
                    hi = std::min(s.frames, f + m_settings.smoothFrames + 1);
                white[size_t(f) * BIN_COUNT + b] = float((prefix[hi] - prefix[lo]) / (hi - lo));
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
    for (int f = 0; f < s.frames; ++f) {
        size_t row = size_t(f) * BIN_COUNT + lo;
        slidingMax(&white[row], &byBin[row], width, 1, m_settings.neighbourBins);
    }
    for (int b = lo; b < m_settings.highBin; ++b) {
        slidingMax(&byBin[b], &both[b], s.frames, BIN_COUNT, m_settings.neighbourFrames);
    }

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
