#include "fingerprint/StreamedRecordingPrint.h"

#include <algorithm>

namespace idserver {

StreamedRecordingPrint::StreamedRecordingPrint(const RecordingPrintSettings& settings)
    : m_settings(settings)
    , m_bands(RecordingPrint::bandCount(settings))
{
}

void StreamedRecordingPrint::push(const std::vector<float>& energies)
{
    m_energies.insert(m_energies.end(), energies.begin(), energies.end());
    make(false);
}

void StreamedRecordingPrint::finish()
{
    make(true);
}

void StreamedRecordingPrint::make(bool final)
{
    const int64_t held = int64_t(m_energies.size() / size_t(m_bands));
    const int64_t end = m_base + held;
    const int64_t smooth = std::max(0, m_settings.smoothFrames);
    const int64_t lag = std::max(1, m_settings.lagFrames);
    // A frame's bits are final once the frames its smoothing averages have
    // come; only the stream's end shortens that average, as it does for a
    // whole recording.
    const int64_t limit = final ? end : end - smooth;
    const int64_t done = int64_t(m_bits.size());
    if (limit <= done)
        return;
    // The held frames start lag + smooth before the first one not yet made
    // (or at the stream's start), so that its bits see what they would in
    // the whole recording.
    RecordingPrint part = RecordingPrint::fromEnergies(m_energies, m_settings, false);
    m_bits.insert(m_bits.end(), part.bits.begin() + long(done - m_base), part.bits.begin() + long(limit - m_base));
    const int64_t keepFrom = std::max(m_base, limit - lag - smooth);
    m_energies.erase(m_energies.begin(), m_energies.begin() + long(size_t(keepFrom - m_base) * size_t(m_bands)));
    m_base = keepFrom;
}

} // namespace idserver
