#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/PeakConsumer.h"
#include "fingerprint/Spectrogram.h"

namespace idserver {

// Stage 2: spectrogram frames to peaks. Each bin is first whitened against
// its own running mean over about eight seconds, which removes steady noise
// and the colour of a speaker or microphone, then averaged over a few
// frames. A peak is a local maximum of these values; within each tile of
// time and frequency band only the strongest few are kept, so every band is
// covered evenly, loud or not.
//
// The frames come in pieces of any size, and each is whitened, smoothed and
// searched once: a tile's peaks are handed out as soon as the frames its
// values reach ahead to have come, and they are the peaks the whole
// spectrogram at once gives, to the bit. Only the frames that later values
// still reach back to are held, so memory stays the same however long the
// stream runs.
class PeakPicker {
public:
    // Peaks are handed out `handOutFrames` frames at a time (whole tiles;
    // 0: a tile at a time). Fewer frames tell the peaks sooner; more hand
    // them out in fewer, larger batches.
    explicit PeakPicker(const FingerprintSettings& settings, int64_t handOutFrames = 0);

    // The peaks of a whole spectrogram: the stream fed in one piece.
    std::vector<Peak> pick(const Spectrogram& spectrogram) const;

    // `frames` frames (BIN_COUNT values each) that follow those pushed so
    // far; the peaks that became final go to `out`, a batch of handOutFrames
    // frames at a time.
    void push(const float* values, int frames, PeakConsumer& out);
    // The end of the stream: the rest of the peaks, in batches as above.
    void finish(PeakConsumer& out);
    // Every peak before this frame has been handed out.
    int64_t done() const { return m_done; }

    // Band edges in bins, geometrically spaced; bandCount + 1 values.
    std::vector<int> bandEdges() const;

private:
    // How far past a frame its peak's values reach: the whitening, the
    // smoothing and the neighbourhood of a maximum, in whole tiles.
    int64_t reach() const;
    void handOut(bool final, PeakConsumer& out);
    void whitenUntil(int64_t end);
    void smoothUntil(int64_t end);
    void pickTiles(int64_t end, std::vector<Peak>& out);
    float percentileFloor(int64_t frame, int bin);
    void subtractAcrossBins(float* row) const;
    void dropUnneededFrames();
    template<typename T> void makeRoom(std::vector<T>& rows, int64_t count) const;

    // Rows of the bins lowBin to highBin, from frame m_base on.
    float* rowOf(std::vector<float>& rows, int64_t frame) { return rows.data() + size_t(frame - m_base) * m_width; }
    double* rowOf(std::vector<double>& rows, int64_t frame) { return rows.data() + size_t(frame - m_base) * m_width; }

    FingerprintSettings m_settings;
    int64_t m_handOutFrames = 0;
    std::vector<int> m_edges;
    size_t m_width = 0; // highBin - lowBin, at least 0
    int64_t m_base = 0;
    int64_t m_frames = 0;        // frames pushed so far
    std::vector<float> m_values; // the log powers
    // Running sums down the frames, in double and each bin summed in frame
    // order from the stream's first frame, so that a mean over any stretch
    // is the one the whole spectrogram gives, to the bit. Row k holds the
    // sums of frames before k.
    std::vector<double> m_sums;
    std::vector<float> m_whitened; // whitened in time, until m_whitenedEnd
    int64_t m_whitenedEnd = 0;
    std::vector<double> m_whitenedSums; // as m_sums, of m_whitened
    std::vector<float> m_final;         // smoothed and whitened across bins, until m_finalEnd
    std::vector<float> m_rowMax;        // each final value's maximum over its neighbouring bins
    int64_t m_finalEnd = 0;
    int64_t m_done = 0;
    std::vector<float> m_window; // percentileFloor's
    std::vector<Peak> m_tile;
    std::vector<Peak> m_batch;
};

} // namespace idserver
