#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/RecordingPrint.h"

namespace idserver {

// A stream's frame bits (RecordingPrint, without weights) made from its band
// energies as the spectrogram frames come: the same bits as of the whole
// recording at once, with only the few frames of energies that the
// smoothing and the lag reach back to held between pushes.
class StreamedRecordingPrint {
public:
    explicit StreamedRecordingPrint(const RecordingPrintSettings& settings = RecordingPrintSettings {});

    // Band energies (RecordingPrint::bandEnergies at speed 1, bandCount()
    // values a frame) of the frames that follow those pushed so far.
    void push(const std::vector<float>& energies);
    // The end of the stream: the last frames' bits are made.
    void finish();

    // The bits of every frame made final so far, from the stream's first.
    const std::vector<uint32_t>& bits() const { return m_bits; }

private:
    void make(bool final);

    RecordingPrintSettings m_settings;
    int m_bands;
    std::vector<float> m_energies; // from frame m_base on
    int64_t m_base = 0;
    std::vector<uint32_t> m_bits;
};

} // namespace idserver
