// Each stage of the fingerprint pipeline fed in pieces of any size gives
// what it gives fed a whole recording at once, and hands its output on as
// soon as nothing later can change it.
#include <gtest/gtest.h>

#include <random>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/LandmarkHasher.h"
#include "fingerprint/PeakPicker.h"
#include "fingerprint/Spectrogram.h"

namespace idserver {
namespace {

// A synthesised song with a little noise, so that the whitening and the
// tiles have something of every kind to do.
std::vector<float> noisySong(uint32_t seed, double seconds)
{
    std::vector<float> samples = DemoSynthesiser::song(seed, seconds).samples;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (float& s : samples)
        s += noise(random);
    return samples;
}

// Records every batch a peak picker hands out.
class PeakRecorder : public PeakConsumer {
public:
    std::vector<Peak> peaks;
    std::vector<int64_t> completes;
    // Each batch lies at or after the previous batch's end and before its own.
    bool inOrder = true;
    void take(const std::vector<Peak>& batch, int64_t complete) override
    {
        const int64_t from = completes.empty() ? 0 : completes.back();
        for (const Peak& p : batch)
            inOrder = inOrder && p.frame >= from && p.frame < complete;
        completes.push_back(complete);
        peaks.insert(peaks.end(), batch.begin(), batch.end());
    }
};

bool samePeaks(const std::vector<Peak>& a, const std::vector<Peak>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].frame != b[i].frame || a[i].bin != b[i].bin || a[i].strength != b[i].strength)
            return false;
    }
    return true;
}

TEST(SpectrogramMakerTest, FramesMadeAsTheSamplesComeAreThoseOfTheWholeRecording)
{
    const std::vector<float> samples = noisySong(3, 6);
    const Spectrogram whole = SpectrogramMaker::make(samples);
    ASSERT_EQ(whole.frames, SpectrogramMaker::frameCount(int64_t(samples.size())));
    struct Case {
        size_t piece;
        int framesAtOnce;
    } cases[] = { { 1, 1 }, { 255, 64 }, { 1000, 16 }, { 65536, 64 } };
    for (const Case& c : cases) {
        SpectrogramMaker stream(c.framesAtOnce);
        Spectrogram made;
        for (size_t at = 0; at < samples.size(); at += c.piece) {
            const size_t count = std::min(c.piece, samples.size() - at);
            stream.push(samples.data() + at, count, made);
            stream.push(samples.data(), 0, made);
            // A frame is made once its analysis window has come, and no
            // more than framesAtOnce of them wait for it.
            const int64_t windowsIn = (int64_t(at + count) - (ANALYSIS_SIZE - ANALYSIS_LEAD)) / HOP_SIZE + 1;
            EXPECT_LE(made.frames, std::max<int64_t>(0, windowsIn));
            EXPECT_GE(made.frames, windowsIn - c.framesAtOnce - ANALYSIS_SIZE / HOP_SIZE);
        }
        stream.finish(made);
        EXPECT_EQ(made.frames, whole.frames) << "pieces of " << c.piece;
        EXPECT_EQ(stream.frames(), whole.frames);
        EXPECT_TRUE(made.values == whole.values) << "pieces of " << c.piece;
    }
}

// The settings the service uses and the whitening variants a trial may set.
std::vector<std::pair<const char*, FingerprintSettings>> pickerVariants()
{
    FingerprintSettings percentile = querySettings();
    percentile.floorPercentile = 30;
    FingerprintSettings across = querySettings();
    across.acrossBins = 8;
    FingerprintSettings unsmoothed = catalogueSettings();
    unsmoothed.smoothFrames = 0;
    unsmoothed.whitenFrames = 40;
    return { { "catalogue", catalogueSettings() },
             { "query", querySettings() },
             { "percentile floor", percentile },
             { "across bins", across },
             { "unsmoothed", unsmoothed } };
}

TEST(PeakPickerTest, FramesInPiecesOfAnySizeGiveThePeaksOfTheWholeSpectrogram)
{
    const Spectrogram whole = SpectrogramMaker::make(noisySong(4, 30));
    for (const auto& [name, settings] : pickerVariants()) {
        const std::vector<Peak> expected = PeakPicker(settings).pick(whole);
        ASSERT_GT(expected.size(), 100u) << name;
        struct Feed {
            int pieceFrames;
            int64_t handOutFrames;
        } feeds[] = { { 1, 0 }, { 17, 32 }, { 300, 256 }, { whole.frames, 256 } };
        for (const Feed& feed : feeds) {
            PeakPicker stream(settings, feed.handOutFrames);
            PeakRecorder recorder;
            const int64_t handOut = std::max<int64_t>(settings.tileFrames, feed.handOutFrames);
            // What a peak's values reach past it, in whole tiles.
            const int64_t reach
                = (settings.whitenFrames + settings.smoothFrames + settings.neighbourFrames + settings.tileFrames)
                / settings.tileFrames * settings.tileFrames;
            for (int at = 0; at < whole.frames; at += feed.pieceFrames) {
                const int count = std::min(feed.pieceFrames, whole.frames - at);
                stream.push(whole.values.data() + size_t(at) * BIN_COUNT, count, recorder);
                // Nothing is held back longer than the frames it reaches to.
                EXPECT_GT(stream.done() + handOut + reach, int64_t(at + count)) << name;
            }
            stream.finish(recorder);
            EXPECT_EQ(stream.done(), whole.frames);
            EXPECT_TRUE(recorder.inOrder) << name;
            EXPECT_TRUE(samePeaks(recorder.peaks, expected))
                << name << ", pieces of " << feed.pieceFrames << " frames, handed out " << handOut << " at a time";
        }
    }
}

TEST(LandmarkHasherTest, PeaksInBatchesGiveTheLandmarksOfAllAtOnce)
{
    const FingerprintSettings settings = querySettings();
    const std::vector<Peak> peaks = PeakPicker(settings).pick(SpectrogramMaker::make(noisySong(5, 30)));
    const LandmarkHasher hasher(settings);
    const std::vector<Landmark> expected = hasher.hash(peaks);
    ASSERT_GT(expected.size(), 1000u);
    for (int batchFrames : { 1, 16, 100, 2000 }) {
        LandmarkHasher stream(settings);
        std::vector<Landmark> landmarks;
        std::vector<Peak> paired;
        size_t next = 0;
        for (int64_t complete = batchFrames; next < peaks.size(); complete += batchFrames) {
            std::vector<Peak> batch;
            while (next < peaks.size() && peaks[next].frame < complete)
                batch.push_back(peaks[next++]);
            const size_t before = landmarks.size();
            stream.push(batch, complete, landmarks, paired);
            // Only anchors whose whole target zone has come are paired.
            for (size_t i = before; i < landmarks.size(); ++i)
                EXPECT_LT(int64_t(landmarks[i].frame) + settings.maxDt, complete);
            EXPECT_EQ(int64_t(stream.landmarksDone()), std::max<int64_t>(0, complete - settings.maxDt));
        }
        stream.finish(landmarks, paired);
        ASSERT_EQ(landmarks.size(), expected.size()) << "batches of " << batchFrames << " frames";
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(landmarks[i].hash, expected[i].hash) << i;
            ASSERT_EQ(landmarks[i].frame, expected[i].frame) << i;
        }
        EXPECT_TRUE(samePeaks(paired, peaks));
    }
}

} // namespace
} // namespace idserver
