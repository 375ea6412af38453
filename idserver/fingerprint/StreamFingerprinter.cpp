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
constexpr int64_t CHUNK_FRAMES = StreamFingerprinter::DEFAULT_CHUNK_FRAMES;
// Samples made into frames at a time.
constexpr size_t FRAMES_PER_BLOCK = 64;

int64_t roundUp(int64_t value, int64_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

StreamFingerprinter::StreamFingerprinter(const FingerprintSettings& settings, const std::vector<double>& otherSpeeds,
                                         const RecordingPrintSettings& print, int64_t chunkFrames)
    : m_settings(settings)
    , m_print(print)
    , m_picker(settings)
    , m_chunkFrames(std::max<int64_t>(settings.tileFrames, chunkFrames / settings.tileFrames * settings.tileFrames))
{
    std::vector<double> speeds { 1.0 };
    speeds.insert(speeds.end(), otherSpeeds.begin(), otherSpeeds.end());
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
    // Frames are made a few at a time, fewer when the peaks are wanted soon.
    const size_t atOnce = std::min<size_t>(FRAMES_PER_BLOCK, size_t(m_chunkFrames / 2));
    if (m_samples.size() >= atOnce * HOP_SIZE + ANALYSIS_SIZE)
        makeFrames(false);
}

void StreamFingerprinter::finish()
{
    makeFrames(true);
}

void StreamFingerprinter::makeFrames(bool final)
{
    // A frame is made once its whole analysis window has arrived; at the
    // end, the silence after the recording completes the last ones.
    constexpr int64_t REACH = ANALYSIS_SIZE - ANALYSIS_LEAD; // past a frame's start
    const int64_t end = m_sampleBase + int64_t(m_samples.size());
    const int64_t last = final ? SpectrogramMaker::frameCount(end) : end >= REACH ? (end - REACH) / HOP_SIZE + 1 : 0;
    const int64_t next = frames();
    if (last > next) {
        Spectrogram made = SpectrogramMaker().makeFrames(m_samples, m_sampleBase, next, int(last - next));
        m_spectrogram.insert(m_spectrogram.end(), made.values.begin(), made.values.end());
        m_frameCount += size_t(made.frames);
        for (Pass& pass : m_passes) {
            if (pass.bandEnergies.empty())
                pass.energiesFrom = next;
            std::vector<float> energies
                = RecordingPrint::bandEnergies(made.values.data(), made.frames, m_print, pass.speed);
            pass.bandEnergies.insert(pass.bandEnergies.end(), energies.begin(), energies.end());
        }
        // What the next frame's window reaches back to stays.
        const int64_t keepFrom = std::max(m_sampleBase, last * HOP_SIZE - ANALYSIS_LEAD);
        m_samples.erase(m_samples.begin(), m_samples.begin() + long(keepFrom - m_sampleBase));
        m_sampleBase = keepFrom;
    }
    pickPeaks(final);
    for (size_t p = 0; p < m_passes.size(); ++p)
        hashPeaks(p, final);
    dropUnneededFrames();
}

// Picks the peaks of whole chunks at speed 1, and hands them to every pass:
// as they are to speed 1, scaled onto the catalogue's grid to the others
// (frame times the speed, bin divided by it). Picking again on a spectrogram
// read back onto each grid gives those passes a few more landmarks, at a
// whole peak search per speed, which is most of what a pass costs.
void StreamFingerprinter::pickPeaks(bool final)
{
    PassState& state = m_states[0];
    const int64_t available = frames();
    const int margin = roundUp(m_settings.whitenFrames + m_settings.smoothFrames + m_settings.neighbourFrames + 1,
                               m_settings.tileFrames);
    while (state.nextChunk < available) {
        const int64_t from = std::max<int64_t>(0, state.nextChunk - margin);
        int64_t to = state.nextChunk + m_chunkFrames + margin;
        if (to > available) {
            if (!final)
                return;
            to = available;
        }
        Spectrogram chunk;
        chunk.frames = int(to - from);
        const auto first = m_spectrogram.begin() + long(size_t(from - m_frameBase) * BIN_COUNT);
        chunk.values.assign(first, first + long(size_t(chunk.frames) * BIN_COUNT));
        const int64_t keepTo = std::min(state.nextChunk + m_chunkFrames, to);
        const size_t picked = state.pending.size();
        for (Peak peak : m_picker.pick(chunk)) {
            peak.frame += int32_t(from);
            if (peak.frame >= state.nextChunk && peak.frame < keepTo)
                state.pending.push_back(peak);
        }
        for (size_t p = 1; p < m_passes.size(); ++p)
            addScaled(p, state.pending.begin() + long(picked), state.pending.end(), keepTo);
        state.nextChunk = keepTo;
    }
}

void StreamFingerprinter::addScaled(size_t p, std::vector<Peak>::const_iterator begin,
                                    std::vector<Peak>::const_iterator end, int64_t until)
{
    const double speed = m_passes[p].speed;
    PassState& state = m_states[p];
    const size_t first = state.pending.size();
    for (auto peak = begin; peak != end; ++peak)
        state.pending.push_back({ int32_t(std::lround(double(peak->frame) * speed)),
                                  int32_t(std::lround(double(peak->bin) / speed)), peak->strength });
    auto byPlace = [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; };
    auto samePlace = [](const Peak& a, const Peak& b) { return a.frame == b.frame && a.bin == b.bin; };
    // Two stream frames may round to one frame of a slower pass.
    std::sort(state.pending.begin() + long(first), state.pending.end(), byPlace);
    state.pending.erase(std::unique(state.pending.begin() + long(first), state.pending.end(), samePlace),
                        state.pending.end());
    state.nextChunk = int64_t(std::floor(double(until) * speed));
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
    // The oldest frame still read: the margin of the next chunk.
    const int margin = roundUp(m_settings.whitenFrames + m_settings.smoothFrames + m_settings.neighbourFrames + 1,
                               m_settings.tileFrames);
    const int64_t needed = std::clamp<int64_t>(m_states[0].nextChunk - margin, m_frameBase, frames());
    // Dropped in batches, so that the vector is not shifted for every frame.
    if (needed - m_frameBase < CHUNK_FRAMES)
        return;
    size_t drop = size_t(needed - m_frameBase);
    m_spectrogram.erase(m_spectrogram.begin(), m_spectrogram.begin() + long(drop * BIN_COUNT));
    m_frameBase = needed;
    m_frameCount -= drop;
}

} // namespace idserver
