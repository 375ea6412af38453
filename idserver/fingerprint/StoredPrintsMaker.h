#pragma once

#include <cstddef>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/StoredPrints.h"
#include "fingerprint/StreamFingerprinter.h"
#include "fingerprint/StreamedRecordingPrint.h"

namespace idserver {

// What the catalogue stores of one recording, made as its samples come: the
// landmarks and the frame bits from one stream of spectrogram frames, with
// only a few seconds of the recording in memory however long it is.
class StoredPrintsMaker {
public:
    explicit StoredPrintsMaker(const FingerprintSettings& settings);

    // Samples at SAMPLE_RATE, in blocks of any size.
    void push(const float* samples, size_t count);
    // The end of the recording: what is stored of it.
    StoredPrints finish();

private:
    void take();

    StreamFingerprinter m_stream;
    StreamedRecordingPrint m_frameBits;
    std::vector<Landmark> m_landmarks;
};

} // namespace idserver
