#include "fingerprint/StoredPrints.h"

#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/RecordingPrint.h"

namespace idserver {

StoredPrints StoredPrints::of(const Fingerprinter& fingerprinter, const std::vector<float>& samples)
{
    Spectrogram spectrogram = fingerprinter.spectrogram(samples);
    std::vector<Landmark> landmarks = fingerprinter.landmarks(fingerprinter.peaks(spectrogram));
    StoredPrints prints;
    prints.landmarkCount = int64_t(landmarks.size());
    prints.landmarks = FingerprintCodec::encode(std::move(landmarks));
    prints.frameBits = RecordingPrint::make(spectrogram, RecordingPrintSettings {}, false).encode();
    return prints;
}

} // namespace idserver
