#include "fingerprint/Spectrogram.h"

#include <algorithm>
#include <cmath>

#include "fingerprint/Fft.h"

namespace idserver {

namespace {
// Power below this (about -100 dB for a full-scale sine) counts as silence,
// so digital silence gives a flat floor instead of log(0).
constexpr float POWER_FLOOR = 1e-10f;

std::vector<float> hannWindow()
{
    std::vector<float> window(ANALYSIS_SIZE);
    for (int i = 0; i < ANALYSIS_SIZE; ++i) {
        window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / ANALYSIS_SIZE));
    }
    return window;
}

// Frames [firstFrame, firstFrame + count) of a recording of which
// `samples` holds the samples from `base` on, appended to `out`; before and
// after them is silence.
void appendFrames(const std::vector<float>& samples, int64_t base, int64_t firstFrame, int count, Spectrogram& out)
{
    static const std::vector<float> window = hannWindow();
    constexpr int FINE_BINS = ANALYSIS_SIZE / 2 + 1;
    if (count <= 0)
        return;
    const size_t first = out.values.size();
    out.frames += count;
    out.values.resize(first + size_t(count) * BIN_COUNT);
    Fft fft(ANALYSIS_SIZE);
    // A full-scale sine gives its bin a power of about 0.6, within a few dB
    // of the 64 ms spectra, so the silence floor of the peaks means the same.
    const float scale = 8.0f / (float(ANALYSIS_SIZE) * float(ANALYSIS_SIZE));
    std::vector<float> fine(FINE_BINS);
    const int64_t size = int64_t(samples.size());
    for (int f = 0; f < count; ++f) {
        const int64_t start = (firstFrame + f) * HOP_SIZE - ANALYSIS_LEAD - base;
        // The part of the window the samples cover, and silence either side.
        const int from = int(std::clamp<int64_t>(-start, 0, ANALYSIS_SIZE));
        const int to = int(std::clamp<int64_t>(size - start, from, ANALYSIS_SIZE));
        float* in = fft.input();
        std::fill(in, in + from, 0.0f);
        for (int i = from; i < to; ++i)
            in[i] = samples[size_t(start + i)] * window[i];
        std::fill(in + to, in + ANALYSIS_SIZE, 0.0f);
        const std::complex<float>* spectrum = fft.forward();
        for (int b = 0; b < FINE_BINS; ++b)
            fine[b] = std::norm(spectrum[b]) * scale;
        // Bin b of the frame grid is centred on fine bin 2b and reaches
        // half-way to the fine bins either side.
        float* row = out.values.data() + first + size_t(f) * BIN_COUNT;
        for (int b = 0; b < BIN_COUNT; ++b) {
            const float below = b > 0 ? fine[2 * b - 1] : 0.0f;
            const float above = 2 * b + 1 < FINE_BINS ? fine[2 * b + 1] : 0.0f;
            row[b] = std::log(fine[2 * b] + 0.5f * (below + above) + POWER_FLOOR);
        }
    }
}
} // namespace

SpectrogramMaker::SpectrogramMaker(int framesAtOnce)
    : m_framesAtOnce(size_t(std::max(1, framesAtOnce)))
{
}

int SpectrogramMaker::frameCount(int64_t samples)
{
    return samples < FRAME_SIZE ? 0 : int((samples - FRAME_SIZE) / HOP_SIZE + 1);
}

Spectrogram SpectrogramMaker::make(const std::vector<float>& samples)
{
    SpectrogramMaker stream;
    Spectrogram out;
    stream.push(samples.data(), samples.size(), out);
    stream.finish(out);
    return out;
}

void SpectrogramMaker::push(const float* samples, size_t count, Spectrogram& out)
{
    m_samples.insert(m_samples.end(), samples, samples + count);
    if (m_samples.size() >= m_framesAtOnce * HOP_SIZE + ANALYSIS_SIZE)
        makeFrames(false, out);
}

void SpectrogramMaker::finish(Spectrogram& out)
{
    makeFrames(true, out);
}

void SpectrogramMaker::makeFrames(bool final, Spectrogram& out)
{
    // A frame is made once its whole analysis window has arrived; at the
    // end, the silence after the recording completes the last ones.
    constexpr int64_t REACH = ANALYSIS_SIZE - ANALYSIS_LEAD; // past a frame's start
    const int64_t end = m_sampleBase + int64_t(m_samples.size());
    const int64_t last = final ? frameCount(end) : end >= REACH ? (end - REACH) / HOP_SIZE + 1 : 0;
    if (last <= m_frames)
        return;
    appendFrames(m_samples, m_sampleBase, m_frames, int(last - m_frames), out);
    m_frames = last;
    // What the next frame's window reaches back to stays.
    const int64_t keepFrom = std::max(m_sampleBase, last * HOP_SIZE - ANALYSIS_LEAD);
    m_samples.erase(m_samples.begin(), m_samples.begin() + long(keepFrom - m_sampleBase));
    m_sampleBase = keepFrom;
}

} // namespace idserver
