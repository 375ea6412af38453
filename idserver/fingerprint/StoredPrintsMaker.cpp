#include "fingerprint/StoredPrintsMaker.h"

#include "fingerprint/FingerprintCodec.h"

namespace idserver {

StoredPrintsMaker::StoredPrintsMaker(const FingerprintSettings& settings)
    : m_stream(settings, {})
{
}

void StoredPrintsMaker::push(const float* samples, size_t count)
{
    m_stream.push(samples, count);
    take();
}

StoredPrints StoredPrintsMaker::finish()
{
    m_stream.finish();
    take();
    m_frameBits.finish();
    StoredPrints prints;
    prints.landmarkCount = int64_t(m_landmarks.size());
    prints.landmarks = FingerprintCodec::encode(std::move(m_landmarks));
    prints.frameBits = RecordingPrint { m_frameBits.bits(), {}, {} }.encode();
    return prints;
}

// The landmarks and band energies made so far move on; the peaks are not
// stored (the landmarks name them).
void StoredPrintsMaker::take()
{
    StreamFingerprinter::Pass& pass = m_stream.passes()[0];
    m_landmarks.insert(m_landmarks.end(), pass.landmarks.begin(), pass.landmarks.end());
    pass.landmarks.clear();
    pass.peaks.clear();
    m_frameBits.push(pass.bandEnergies);
    pass.bandEnergies.clear();
}

} // namespace idserver
