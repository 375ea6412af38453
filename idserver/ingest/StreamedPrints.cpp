#include "ingest/StreamedPrints.h"

#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/RecordingPrint.h"

namespace idserver {

StreamedPrints::StreamedPrints()
    : m_stream(catalogueSettings(), {})
{
}

void StreamedPrints::push(const float* samples, size_t count)
{
    m_stream.push(samples, count);
    m_sampleCount += count;
    take();
}

// The stream hands out what became final; the peaks are not stored (the
// index keeps them from the landmarks) and are let go at once.
void StreamedPrints::take()
{
    StreamFingerprinter::Pass& pass = m_stream.passes()[0];
    m_landmarks.insert(m_landmarks.end(), pass.landmarks.begin(), pass.landmarks.end());
    pass.landmarks.clear();
    pass.peaks.clear();
    m_frameBits.push(pass.bandEnergies);
    pass.bandEnergies.clear();
}

StoredPrints StreamedPrints::finish()
{
    m_stream.finish();
    take();
    m_frameBits.finish();
    StoredPrints prints;
    prints.landmarkCount = int64_t(m_landmarks.size());
    prints.landmarks = FingerprintCodec::encode(std::move(m_landmarks));
    m_landmarks.clear();
    prints.frameBits = RecordingPrint { m_frameBits.bits(), {}, {} }.encode();
    return prints;
}

} // namespace idserver
