#pragma once

#include <cstddef>
#include <vector>

#include "fingerprint/StoredPrints.h"
#include "fingerprint/StreamFingerprinter.h"
#include "fingerprint/StreamedRecordingPrint.h"

namespace idserver {

// What the catalogue stores of a recording of any length, made as its
// samples come: the landmarks and the frame bits are those of the whole
// recording fingerprinted at once, while only a few seconds of its
// spectrogram are held. The indexer makes every song this way, a file as it
// is decoded and a demo song as it is synthesised, so that the memory a
// song takes does not grow with its length past its encoded landmarks.
class StreamedPrints {
public:
    StreamedPrints();
    // Samples at SAMPLE_RATE, in blocks of any size.
    void push(const float* samples, size_t count);
    // The end of the recording: what is stored of it.
    StoredPrints finish();
    size_t sampleCount() const { return m_sampleCount; }

private:
    void take();
    StreamFingerprinter m_stream;
    StreamedRecordingPrint m_frameBits;
    std::vector<Landmark> m_landmarks;
    size_t m_sampleCount = 0;
};

} // namespace idserver
