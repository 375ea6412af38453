#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/Fingerprinter.h"

namespace idserver {

// What the catalogue stores of one recording: its landmarks
// (FingerprintCodec) and its frame bits (RecordingPrint), both from one
// stream of spectrogram frames (StoredPrintsMaker; of() feeds it a whole
// recording in one piece).
struct StoredPrints {
    std::vector<uint8_t> landmarks;
    std::vector<uint8_t> frameBits;
    int64_t landmarkCount = 0;
    static StoredPrints of(const Fingerprinter& fingerprinter, const std::vector<float>& samples);
};

} // namespace idserver
