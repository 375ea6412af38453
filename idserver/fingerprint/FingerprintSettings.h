#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace idserver {

// All audio inside the service is mono float in [-1, 1] at this rate.
constexpr int SAMPLE_RATE = 8000;

// Spectrogram geometry shared by every stage: 64 ms frames every 32 ms. The
// coarse step keeps peak times steady when the clip starts between frames.
constexpr int FRAME_SIZE = 512;
constexpr int HOP_SIZE = 256;
constexpr int BIN_COUNT = FRAME_SIZE / 2 + 1;
// Each frame's spectrum is taken over twice its length, centred on it, and
// every bin gathers the power of the finer bins that fall within it: a
// bin's noise flickers less from frame to frame and a held note keeps more
// of its power in one bin, so notes stand out of loud noise more clearly
// (white noise at -5 dB: 86.8 -> 89 % of the check set's clips at the same
// false-answer rate). Frames, bins and peak times are those of the frame
// grid above.
constexpr int ANALYSIS_SIZE = 2 * FRAME_SIZE;
// How many samples before its frame a frame's analysis window starts.
constexpr int ANALYSIS_LEAD = (ANALYSIS_SIZE - FRAME_SIZE) / 2;
constexpr double FRAMES_PER_SECOND = double(SAMPLE_RATE) / HOP_SIZE;

// How densely peaks are picked and how they are paired. The catalogue side is
// kept sparse (index size); the query side is denser, so that the pairs that
// survive noise in the clip are still a superset of the stored ones.
struct FingerprintSettings {
    int lowBin = 6;           // ~94 Hz: below this phones and small speakers give nothing
    int highBin = 240;        // ~3.75 kHz, just under the Nyquist roll-off
    int bandCount = 6;        // frequency bands with their own peak budget
    int tileFrames = 16;      // time tiles (~0.5 s) with their own budget
    int peaksPerTileBand = 3; // budget per tile and band
    int neighbourFrames = 3;  // a peak is the maximum of +-this many frames
    int neighbourBins = 4;    // ... and +-this many bins
    int whitenFrames = 128;   // half-width of the running mean that whitens a bin (4 s)
    float minContrast = 1.0f; // natural-log power over the local mean
    // Peaks are ranked by their contrast plus this share of their level, so
    // that among peaks of equal contrast the louder ones, which are the ones
    // that stand out of room noise, are kept.
    float levelWeight = 1.0f;
    // Whitened values are averaged over +-this many frames before peaks are
    // sought: a held note keeps its peak, while a noise spike or a gliding
    // voice is flattened, and the peak's time no longer hangs on one frame.
    int smoothFrames = 1;
    // The floor a bin is whitened against: 0 takes the running mean of its
    // log power; otherwise this percentile of the same window, so that a
    // noise that raises every frame evenly sets the floor and the notes
    // above it keep their contrast.
    int floorPercentile = 0;
    // After whitening in time, each frame's values lose their mean over
    // +-this many bins (0: not done), so that a broadband noise burst does
    // not take a band's whole budget.
    int acrossBins = 0;
    int fanOut = 5; // pairs per anchor
    int minDt = 1;  // target zone, in frames after the anchor
    int maxDt = 63;
    int maxDf = 31; // in bins either side of the anchor
};

FingerprintSettings catalogueSettings();

// Stored fingerprints are only comparable with queries made by the same
// catalogue settings. Every song's stored signature starts with this mark, so
// that `index` fingerprints a song stored by an earlier version again (its
// signature no longer matches) and loading leaves such songs out, saying so.
// Change it whenever catalogueSettings(), the hashing or the frame bits
// (RecordingPrint) change: "fp4:" songs are the first stored with frame
// bits, without which no answer is given.
constexpr const char* FINGERPRINT_MARK = "fp4:";
bool isCurrentFingerprint(const std::string& signature);
FingerprintSettings querySettings();
// The passes at other speeds than 1 pair each query peak with fewer
// targets: they only matter for clips played fast or slow, whose landmarks
// are not drowned in noise as often, and a clip of a song outside the
// catalogue, which tries every speed, then reads about half the postings.
FingerprintSettings offSpeedSettings(FingerprintSettings query);

// One spectral peak: frame index, frequency bin and its whitened strength.
struct Peak {
    int32_t frame;
    int32_t bin;
    float strength;
};

// A hashed pair of peaks, anchored at the anchor's frame.
struct Landmark {
    uint32_t hash;
    uint32_t frame;
};

constexpr int HASH_BITS = 20;

} // namespace idserver
