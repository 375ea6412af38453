#include "fingerprint/StreamFingerprinter.h"

#include <algorithm>
#include <cmath>

#include "fingerprint/Spectrogram.h"

namespace idserver {

namespace {
// Peaks are picked a chunk of frames at a time, with a margin either side
// that covers everything a peak depends on: the whitening mean (whitenFrames
// either side), the smoothing and the neighbourhood of a maximum. Chunk and
// margin are whole tiles, so the tiles fall where they would over the whole
// stream and the peaks are those of the whole stream. 256 frames (8 s) keep
// the margins' extra work at about the chunk's own.
constexpr int64_t CHUNK_FRAMES = 256;
// Samples made into frames at a time.
constexpr size_t FRAMES_PER_BLOCK = 64;
constexpr bool SCALED_PEAKS = true;

int64_t roundUp(int64_t value, int64_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

StreamFingerprinter::StreamFingerprinter(const FingerprintSettings& settings, const std::vector<double>& speeds)
    : m_settings(settings)
    , m_picker(settings)
{
    for (double speed : speeds) {
        Pass pass;
        pass.speed = speed;
        m_passes.push_back(pass);
        m_hashers.emplace_back(speed == 1.0 ? settings : offSpeedSettings(settings));
    }
    m_states.resize(m_passes.size());
}

void StreamFingerprinter::push(const float* samples, size_t count)
{
    m_samples.insert(m_samples.end(), samples, samples + count);
    if (m_samples.size() >= FRAMES_PER_BLOCK * HOP_SIZE + FRAME_SIZE)
        makeFrames(false);
}

void StreamFingerprinter::finish()
{
    makeFrames(true);
}

void StreamFingerprinter::makeFrames(bool final)
{
    if (m_samples.size() >= size_t(FRAME_SIZE)) {
        // Whole frames only: the samples of a frame still to come stay.
        size_t frames = (m_samples.size() - FRAME_SIZE) / HOP_SIZE + 1;
        std::vector<float> block(m_samples.begin(), m_samples.begin() + long((frames - 1) * HOP_SIZE + FRAME_SIZE));
        Spectrogram made = SpectrogramMaker().make(block);
        m_spectrogram.insert(m_spectrogram.end(), made.values.begin(), made.values.end());
        m_frameCount += size_t(made.frames);
        m_samples.erase(m_samples.begin(), m_samples.begin() + long(frames * HOP_SIZE));
    }
    // Peaks are picked at speed 1 only; the other speeds take them over,
    // scaled to the catalogue's grid (SCALED_PEAKS).
    for (size_t p = 0; p < m_passes.size(); ++p) {
        if (p == 0 || !SCALED_PEAKS)
            pickPeaks(p, final);
        hashPeaks(p, final);
    }
    dropUnneededFrames();
}

// The pass's frames [from, to) on the catalogue's grid, read from the
// stream's spectrogram: frame f of the catalogue is stream frame f / speed,
// bin b is stream bin b * speed, each interpolated between its neighbours.
void StreamFingerprinter::pickPeaks(size_t p, bool final)
{
    Pass& pass = m_passes[p];
    PassState& state = m_states[p];
    const int64_t streamFrames = frames();
    if (streamFrames == 0)
        return;
    // Pass frames that can be made: those whose two stream neighbours exist.
    const int64_t available = int64_t(std::floor(double(streamFrames - 1) * pass.speed)) + 1;
    const int margin = roundUp(m_settings.whitenFrames + m_settings.smoothFrames + m_settings.neighbourFrames + 1,
                               m_settings.tileFrames);
    while (state.nextChunk < available) {
        const int64_t from = std::max<int64_t>(0, state.nextChunk - margin);
        int64_t to = state.nextChunk + CHUNK_FRAMES + margin;
        if (to > available) {
            if (!final)
                return;
            to = available;
        }
        Spectrogram chunk;
        chunk.frames = int(to - from);
        chunk.values.resize(size_t(chunk.frames) * BIN_COUNT);
        for (int64_t f = from; f < to; ++f) {
            float* row = &chunk.values[size_t(f - from) * BIN_COUNT];
            double x = double(f) / pass.speed - double(m_frameBase);
            size_t x0 = size_t(std::max(0.0, std::floor(x)));
            size_t x1 = std::min(x0 + 1, m_frameCount - 1);
            float wx = float(std::clamp(x - double(x0), 0.0, 1.0));
            const float* a = &m_spectrogram[x0 * BIN_COUNT];
            const float* b = &m_spectrogram[x1 * BIN_COUNT];
            if (pass.speed == 1.0) {
                std::copy(a, a + BIN_COUNT, row);
                continue;
            }
            for (int bin = 0; bin < BIN_COUNT; ++bin) {
                double y = std::min(double(bin) * pass.speed, double(BIN_COUNT - 1));
                int y0 = int(y), y1 = std::min(y0 + 1, BIN_COUNT - 1);
                float wy = float(y - y0);
                float top = a[y0] + wy * (a[y1] - a[y0]);
                float bottom = b[y0] + wy * (b[y1] - b[y0]);
                row[bin] = top + wx * (bottom - top);
            }
        }
        const int64_t keepTo = std::min(state.nextChunk + CHUNK_FRAMES, to);
        for (Peak peak : m_picker.pick(chunk)) {
            peak.frame += int32_t(from);
            if (peak.frame >= state.nextChunk && peak.frame < keepTo)
                state.pending.push_back(peak);
        }
        if (SCALED_PEAKS && p == 0) {
            for (size_t q = 1; q < m_passes.size(); ++q) {
                const double speed = m_passes[q].speed;
                PassState& other = m_states[q];
                const size_t first = other.pending.size();
                for (const Peak& peak : state.pending) {
                    if (peak.frame < state.nextChunk)
                        continue;
                    Peak scaled = peak;
                    scaled.frame = int32_t(std::lround(double(peak.frame) * speed));
                    scaled.bin = int32_t(std::lround(double(peak.bin) / speed));
                    other.pending.push_back(scaled);
                }
                std::sort(other.pending.begin() + long(first), other.pending.end(), [](const Peak& a, const Peak& b) {
                    return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
                });
                other.pending.erase(
                    std::unique(other.pending.begin() + long(first), other.pending.end(),
                                [](const Peak& a, const Peak& b) { return a.frame == b.frame && a.bin == b.bin; }),
                    other.pending.end());
                other.nextChunk = int64_t(std::lround(double(keepTo) * speed));
            }
        }
        state.nextChunk = keepTo;
    }
}

void StreamFingerprinter::hashPeaks(size_t p, bool final)
{
    Pass& pass = m_passes[p];
    PassState& state = m_states[p];
    // An anchor's landmarks are final once every peak of its target zone is.
    const int64_t done = final ? INT64_MAX : state.nextChunk - m_settings.maxDt;
    for (const Landmark& l : m_hashers[p].hash(state.pending)) {
        if (l.frame >= pass.landmarksDone && int64_t(l.frame) < done)
            pass.landmarks.push_back(l);
    }
    const int64_t kept = final ? state.nextChunk : std::max<int64_t>(done, pass.landmarksDone);
    for (const Peak& peak : state.pending) {
        if (peak.frame >= int64_t(pass.landmarksDone) && peak.frame < kept)
            pass.peaks.push_back(peak);
    }
    pass.landmarksDone = uint32_t(kept);
    state.pending.erase(
        std::remove_if(state.pending.begin(), state.pending.end(), [&](const Peak& peak) { return peak.frame < kept; }),
        state.pending.end());
}

void StreamFingerprinter::dropUnneededFrames()
{
    // The oldest stream frame any pass still reads: its next chunk's margin.
    const int margin = roundUp(m_settings.whitenFrames + m_settings.smoothFrames + m_settings.neighbourFrames + 1,
                               m_settings.tileFrames);
    int64_t needed = frames();
    for (size_t p = 0; p < m_passes.size(); ++p) {
        int64_t from = std::max<int64_t>(0, m_states[p].nextChunk - margin);
        needed = std::min(needed, int64_t(std::floor(double(from) / m_passes[p].speed)) - 1);
    }
    needed = std::clamp<int64_t>(needed, m_frameBase, frames());
    // Dropped in batches, so that the vector is not shifted for every frame.
    if (needed - m_frameBase < CHUNK_FRAMES)
        return;
    size_t drop = size_t(needed - m_frameBase);
    m_spectrogram.erase(m_spectrogram.begin(), m_spectrogram.begin() + long(drop * BIN_COUNT));
    m_frameBase = needed;
    m_frameCount -= drop;
}

} // namespace idserver
