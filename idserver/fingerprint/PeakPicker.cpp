#include "fingerprint/PeakPicker.h"

#include <algorithm>
#include <cmath>

namespace idserver {

namespace {
// Anything quieter than this log power is treated as silence (about -80 dB).
constexpr float SILENCE_LOG_POWER = -18.4f;
// A spectrogram pushed at once is taken this many frames at a time, so that
// a whole song holds no more than a stream does.
constexpr int PUSH_PIECE_FRAMES = 256;
// Frames no value reads any more are dropped this many at a time, so that
// the rows are not shifted for every frame.
constexpr int64_t DROP_FRAMES = 256;

int64_t roundUp(int64_t value, int64_t step)
{
    return (value + step - 1) / step * step;
}

// Each value of a row becomes the maximum of the values within `half`
// places either side. A row is contiguous, so the compiler turns each inner
// loop into vector instructions.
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

// The rows of `rows` (of `width` values) from `drop` on moved to the front.
template<typename T> void dropRows(std::vector<T>& rows, size_t drop, size_t width)
{
    rows.erase(rows.begin(), rows.begin() + long(std::min(rows.size(), drop * width)));
}

// Room for `needed` values at least, twice what was there
// when it grows, so that a stream's pushes do not move them every time.
template<typename T> void makeRoomFor(std::vector<T>& values, size_t needed)
{
    if (needed > values.capacity())
        values.reserve(std::max(needed, 2 * values.capacity()));
}

// Collects every batch of a whole spectrogram's peaks.
class PeakCollector : public PeakConsumer {
public:
    std::vector<Peak> peaks;
    void take(const std::vector<Peak>& batch, int64_t) override
    {
        peaks.insert(peaks.end(), batch.begin(), batch.end());
    }
};
} // namespace

PeakPicker::PeakPicker(const FingerprintSettings& settings, int64_t handOutFrames)
    : m_settings(settings)
    , m_handOutFrames(std::max<int64_t>(settings.tileFrames, handOutFrames / settings.tileFrames * settings.tileFrames))
    , m_edges(bandEdges())
    , m_width(size_t(std::max(0, settings.highBin - settings.lowBin)))
    , m_sums(m_width, 0.0)
    , m_whitenedSums(m_width, 0.0)
{
}

std::vector<int> PeakPicker::bandEdges() const
{
    std::vector<int> edges(m_settings.bandCount + 1);
    double ratio = double(m_settings.highBin) / m_settings.lowBin;
    for (int i = 0; i <= m_settings.bandCount; ++i) {
        // Each edge is a constant factor above the last: 6 to 240 in six bands gives 6, 11, 21,
        // 38, 70, 130, 240. An upper edge belongs to the next band.
        edges[i] = int(std::lround(m_settings.lowBin * std::pow(ratio, double(i) / m_settings.bandCount)));
    }
    return edges;
}

std::vector<Peak> PeakPicker::pick(const Spectrogram& spectrogram) const
{
    PeakPicker stream(m_settings, PUSH_PIECE_FRAMES);
    PeakCollector collector;
    stream.push(spectrogram.values.data(), spectrogram.frames, collector);
    stream.finish(collector);
    return std::move(collector.peaks);
}

template<typename T> void PeakPicker::makeRoom(std::vector<T>& rows, int64_t count) const
{
    makeRoomFor(rows, size_t(count) * m_width);
}

int64_t PeakPicker::reach() const
{
    return roundUp(m_settings.whitenFrames + m_settings.smoothFrames + m_settings.neighbourFrames + 1,
                   m_settings.tileFrames);
}

void PeakPicker::push(const float* values, int frames, PeakConsumer& out)
{
    const int lo = m_settings.lowBin;
    // The rows are given the room they will hold before they grow: grown a
    // frame at a time, a clip's rows were moved at each doubling (its peaks
    // took 2.6 ms instead of 1.8 with the C library's default allocator).
    const int64_t held
        = std::min<int64_t>(m_frames - m_base + frames, m_handOutFrames + 2 * reach() + DROP_FRAMES + PUSH_PIECE_FRAMES)
        + 1;
    makeRoom(m_values, held);
    makeRoom(m_whitened, held);
    makeRoom(m_final, held);
    makeRoom(m_rowMax, held);
    makeRoom(m_sums, held);
    makeRoom(m_whitenedSums, held);
    for (int first = 0; first < frames; first += PUSH_PIECE_FRAMES) {
        const int count = std::min(PUSH_PIECE_FRAMES, frames - first);
        for (int f = first; f < first + count; ++f) {
            const float* in = values + size_t(f) * BIN_COUNT + lo;
            m_values.insert(m_values.end(), in, in + m_width);
            const size_t above = m_sums.size() - m_width;
            m_sums.resize(m_sums.size() + m_width);
            for (size_t b = 0; b < m_width; ++b)
                m_sums[above + m_width + b] = m_sums[above + b] + in[b];
        }
        m_frames += count;
        handOut(false, out);
    }
}

void PeakPicker::finish(PeakConsumer& out)
{
    handOut(true, out);
}

// A batch of frames is handed out once every value its peaks depend on can
// be made: the frames reach() past its end have come, or the stream ended.
void PeakPicker::handOut(bool final, PeakConsumer& out)
{
    while (m_done < m_frames) {
        int64_t end = m_done + m_handOutFrames;
        if (end + reach() > m_frames) {
            if (!final)
                return;
            end = std::min(end, m_frames);
        }
        // What the peaks of frames before `end` read: the maxima reach
        // neighbourFrames past it, the smoothing smoothFrames further.
        const int64_t maxima = final ? m_frames : end + m_settings.neighbourFrames;
        whitenUntil(final ? m_frames : maxima + m_settings.smoothFrames);
        smoothUntil(maxima);
        m_batch.clear();
        pickTiles(end, m_batch);
        m_done = end;
        out.take(m_batch, m_done);
        dropUnneededFrames();
    }
}

// Each bin less the mean of its log power over whitenFrames either side
// (or its percentile floor), as far as the stream has come.
void PeakPicker::whitenUntil(int64_t end)
{
    const int W = m_settings.whitenFrames;
    for (int64_t f = m_whitenedEnd; f < end; ++f) {
        const int64_t from = std::max<int64_t>(0, f - W);
        const int64_t to = std::min(m_frames, f + W + 1);
        const double* top = rowOf(m_sums, to);
        const double* bottom = rowOf(m_sums, from);
        const float* in = rowOf(m_values, f);
        const size_t at = m_whitened.size();
        m_whitened.resize(at + m_width);
        float* out = m_whitened.data() + at;
        if (m_settings.floorPercentile > 0) {
            for (size_t b = 0; b < m_width; ++b)
                out[b] = in[b] - percentileFloor(f, int(b));
        } else {
            for (size_t b = 0; b < m_width; ++b)
                out[b] = in[b] - float((top[b] - bottom[b]) / double(to - from));
        }
        const size_t above = m_whitenedSums.size() - m_width;
        m_whitenedSums.resize(m_whitenedSums.size() + m_width);
        for (size_t b = 0; b < m_width; ++b)
            m_whitenedSums[above + m_width + b] = m_whitenedSums[above + b] + out[b];
    }
    m_whitenedEnd = std::max(m_whitenedEnd, end);
}

// The whitened values averaged over smoothFrames either side, whitened
// across bins, and each one's maximum over its neighbouring bins.
void PeakPicker::smoothUntil(int64_t end)
{
    const int s = m_settings.smoothFrames;
    for (int64_t f = m_finalEnd; f < end; ++f) {
        const size_t at = m_final.size();
        m_final.resize(at + m_width);
        float* out = m_final.data() + at;
        if (s > 0) {
            const int64_t from = std::max<int64_t>(0, f - s);
            const int64_t to = std::min(m_frames, f + s + 1);
            const double* top = rowOf(m_whitenedSums, to);
            const double* bottom = rowOf(m_whitenedSums, from);
            for (size_t b = 0; b < m_width; ++b)
                out[b] = float((top[b] - bottom[b]) / double(to - from));
        } else {
            const float* in = rowOf(m_whitened, f);
            std::copy(in, in + m_width, out);
        }
        if (m_settings.acrossBins > 0)
            subtractAcrossBins(out);
        m_rowMax.resize(m_final.size());
        maxAlongRow(out, m_rowMax.data() + at, int(m_width), m_settings.neighbourBins);
    }
    m_finalEnd = std::max(m_finalEnd, end);
}

// The floor samples every fourth frame of the window, counted from the frame
// itself.
float PeakPicker::percentileFloor(int64_t frame, int bin)
{
    constexpr int STEP = 4;
    m_window.clear();
    int reach = m_settings.whitenFrames / STEP;
    for (int k = -reach; k <= reach; ++k) {
        int64_t f = frame + k * STEP;
        if (f >= 0 && f < m_frames)
            m_window.push_back(rowOf(m_values, f)[bin]);
    }
    auto nth = m_window.begin() + long((m_window.size() - 1) * size_t(m_settings.floorPercentile) / 100);
    std::nth_element(m_window.begin(), nth, m_window.end());
    return *nth;
}

void PeakPicker::subtractAcrossBins(float* row) const
{
    const int width = int(m_width);
    std::vector<double> prefix(m_width + 1);
    for (int b = 0; b < width; ++b)
        prefix[size_t(b) + 1] = prefix[size_t(b)] + row[b];
    for (int b = 0; b < width; ++b) {
        int from = std::max(0, b - m_settings.acrossBins), to = std::min(width, b + m_settings.acrossBins + 1);
        row[b] -= float((prefix[size_t(to)] - prefix[size_t(from)]) / (to - from));
    }
}

// The tiles from m_done to `end`: in each tile and band the strongest
// maxima, ordered by frame, then bin.
void PeakPicker::pickTiles(int64_t end, std::vector<Peak>& out)
{
    if (m_width == 0)
        return;
    const int lo = m_settings.lowBin;
    const int n = m_settings.neighbourFrames;
    std::vector<float> both;
    for (int64_t start = m_done; start < end; start += m_settings.tileFrames) {
        const int64_t stop = std::min(end, start + m_settings.tileFrames);
        // Each value's maximum over its neighbourhood of frames and bins.
        both.assign(size_t(stop - start) * m_width, 0.0f);
        for (int64_t f = start; f < stop; ++f) {
            float* o = both.data() + size_t(f - start) * m_width;
            std::copy(rowOf(m_rowMax, f), rowOf(m_rowMax, f) + m_width, o);
            for (int64_t k = std::max<int64_t>(0, f - n); k <= std::min(m_frames - 1, f + n); ++k) {
                const float* row = rowOf(m_rowMax, k);
                for (size_t b = 0; b < m_width; ++b)
                    o[b] = std::max(o[b], row[b]);
            }
        }
        for (int band = 0; band < m_settings.bandCount; ++band) {
            m_tile.clear();
            for (int64_t f = start; f < stop; ++f) {
                const float* white = rowOf(m_final, f);
                const float* level = rowOf(m_values, f);
                const float* most = both.data() + size_t(f - start) * m_width;
                for (int b = m_edges[size_t(band)]; b < m_edges[size_t(band) + 1]; ++b) {
                    const size_t i = size_t(b - lo);
                    if (white[i] >= m_settings.minContrast && white[i] == most[i] && level[i] > SILENCE_LOG_POWER)
                        m_tile.push_back({ int32_t(f), b, white[i] + m_settings.levelWeight * level[i] });
                }
            }
            size_t keep = std::min(m_tile.size(), size_t(m_settings.peaksPerTileBand));
            std::partial_sort(m_tile.begin(), m_tile.begin() + long(keep), m_tile.end(),
                              [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
            out.insert(out.end(), m_tile.begin(), m_tile.begin() + long(keep));
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; });
}

// The oldest frame still read: the whitening, smoothing and maxima of the
// frames after m_done reach back this far.
void PeakPicker::dropUnneededFrames()
{
    const int64_t needed = m_done - m_settings.whitenFrames - m_settings.smoothFrames - m_settings.neighbourFrames - 2;
    if (needed - m_base < DROP_FRAMES)
        return;
    const size_t drop = size_t(needed - m_base);
    dropRows(m_values, drop, m_width);
    dropRows(m_sums, drop, m_width);
    dropRows(m_whitened, drop, m_width);
    dropRows(m_whitenedSums, drop, m_width);
    dropRows(m_final, drop, m_width);
    dropRows(m_rowMax, drop, m_width);
    m_base = needed;
}

} // namespace idserver
