#include "fingerprint/StreamFingerprinter.h"

#include <algorithm>
#include <cmath>

namespace idserver {

namespace {
// The hand-out batch in whole tiles, at least one.
int64_t wholeTiles(const FingerprintSettings& settings, int64_t frames)
{
    return std::max<int64_t>(settings.tileFrames, frames / settings.tileFrames * settings.tileFrames);
}
} // namespace

StreamFingerprinter::StreamFingerprinter(const FingerprintSettings& settings, const std::vector<double>& otherSpeeds,
                                         const RecordingPrintSettings& print, int64_t chunkFrames)
    : m_print(print)
    // Frames are made a few at a time, fewer when the peaks are wanted soon.
    , m_maker(int(std::min<int64_t>(64, wholeTiles(settings, chunkFrames) / 2)))
    , m_picker(settings, wholeTiles(settings, chunkFrames))
{
    std::vector<double> speeds { 1.0 };
    speeds.insert(speeds.end(), otherSpeeds.begin(), otherSpeeds.end());
    for (double speed : speeds) {
        Pass pass;
        pass.speed = speed;
        m_passes.push_back(pass);
        m_hashers.emplace_back(speed == 1.0 ? settings : offSpeedSettings(settings));
    }
}

void StreamFingerprinter::push(const float* samples, size_t count)
{
    m_maker.push(samples, count, m_made);
    addFrames();
}

void StreamFingerprinter::finish()
{
    m_maker.finish(m_made);
    addFrames();
    m_picker.finish(*this);
    for (size_t p = 0; p < m_passes.size(); ++p) {
        m_hashers[p].finish(m_passes[p].landmarks, m_passes[p].peaks);
        m_passes[p].landmarksDone = m_hashers[p].landmarksDone();
    }
}

void StreamFingerprinter::addFrames()
{
    if (m_made.frames == 0)
        return;
    const int64_t next = frames() - m_made.frames;
    for (Pass& pass : m_passes) {
        if (pass.bandEnergies.empty())
            pass.energiesFrom = next;
        std::vector<float> energies
            = RecordingPrint::bandEnergies(m_made.values.data(), m_made.frames, m_print, pass.speed);
        pass.bandEnergies.insert(pass.bandEnergies.end(), energies.begin(), energies.end());
    }
    m_picker.push(m_made.values.data(), m_made.frames, *this);
    m_made = Spectrogram {};
}

// Speed 1 takes the peaks as they are; the other passes scaled onto the
// catalogue's grid (frame times the speed, bin divided by it). Picking again
// on a spectrogram read back onto each grid gives those passes a few more
// landmarks, at a whole peak search per speed, which is most of what a pass
// costs.
void StreamFingerprinter::take(const std::vector<Peak>& peaks, int64_t complete)
{
    m_hashers[0].push(peaks, complete, m_passes[0].landmarks, m_passes[0].peaks);
    m_passes[0].landmarksDone = m_hashers[0].landmarksDone();
    auto byPlace = [](const Peak& a, const Peak& b) { return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin; };
    auto samePlace = [](const Peak& a, const Peak& b) { return a.frame == b.frame && a.bin == b.bin; };
    for (size_t p = 1; p < m_passes.size(); ++p) {
        Pass& pass = m_passes[p];
        m_scaled.clear();
        for (const Peak& peak : peaks)
            m_scaled.push_back({ int32_t(std::lround(double(peak.frame) * pass.speed)),
                                 int32_t(std::lround(double(peak.bin) / pass.speed)), peak.strength });
        // Two stream frames may round to one frame of a slower pass.
        std::sort(m_scaled.begin(), m_scaled.end(), byPlace);
        m_scaled.erase(std::unique(m_scaled.begin(), m_scaled.end(), samePlace), m_scaled.end());
        m_hashers[p].push(m_scaled, int64_t(std::floor(double(complete) * pass.speed)), pass.landmarks, pass.peaks);
        pass.landmarksDone = m_hashers[p].landmarksDone();
    }
}

} // namespace idserver
