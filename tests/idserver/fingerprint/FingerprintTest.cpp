// The fingerprint pipeline stage by stage, then a stored end-to-end result.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/FingerprintCodec.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/RecordingPrint.h"
#include "fingerprint/StreamedRecordingPrint.h"
#include "match/PeakVerifier.h"

namespace idserver {
namespace {

std::vector<float> sine(double hz, double seconds, float amplitude = 0.5f)
{
    std::vector<float> out(size_t(seconds * SAMPLE_RATE));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / SAMPLE_RATE));
    return out;
}

int loudestBin(const Spectrogram& s, int frame)
{
    int best = 0;
    for (int b = 1; b < BIN_COUNT; ++b) {
        if (s.at(frame, b) > s.at(frame, best))
            best = b;
    }
    return best;
}

TEST(SpectrogramTest, FrameCountAndToneBin)
{
    SpectrogramMaker maker;
    // 512-sample frames every 256 samples.
    struct Case {
        size_t samples;
        int frames;
    } cases[] = { { 0, 0 }, { 511, 0 }, { 512, 1 }, { 767, 1 }, { 768, 2 }, { 8000, 30 } };
    for (const Case& c : cases)
        EXPECT_EQ(maker.make(std::vector<float>(c.samples, 0.1f)).frames, c.frames) << c.samples;
    // 1000 Hz lies exactly on bin 64 (8000 / 512 = 15.625 Hz per bin).
    Spectrogram tone = maker.make(sine(1000, 1));
    for (int f = 0; f < tone.frames; f += 10)
        EXPECT_EQ(loudestBin(tone, f), 64);
}

TEST(FingerprinterTest, UnstretchUndoesASpeedChange)
{
    // A 1000 Hz tone played 2% fast sounds at 1020 Hz; undone it is at 1000 Hz.
    std::vector<float> fast = sine(1020, 1);
    std::vector<float> undone = Fingerprinter::unstretch(fast, 1.02);
    EXPECT_NEAR(double(undone.size()), 8000 * 1.02, 2);
    Spectrogram s = SpectrogramMaker().make(undone);
    EXPECT_EQ(loudestBin(s, s.frames / 2), 64);
    EXPECT_EQ(loudestBin(SpectrogramMaker().make(fast), 5), 65);
}

// A flat spectrogram at a moderate level with a few bumps placed by hand.
Spectrogram flatWithBumps(const std::vector<Peak>& bumps)
{
    Spectrogram s;
    s.frames = 64;
    s.values.assign(size_t(s.frames) * BIN_COUNT, -10.0f);
    for (const Peak& p : bumps)
        s.values[size_t(p.frame) * BIN_COUNT + p.bin] = -10.0f + p.strength;
    return s;
}

// Settings of their own, so the hand-made cases below do not move when the
// service's settings are tuned.
FingerprintSettings pickerSettings()
{
    FingerprintSettings settings;
    settings.lowBin = 6;
    settings.highBin = 240;
    settings.bandCount = 6;
    settings.tileFrames = 32;
    settings.peaksPerTileBand = 2;
    settings.neighbourFrames = 5;
    settings.neighbourBins = 4;
    settings.levelWeight = 0;
    settings.smoothFrames = 0;
    return settings;
}

TEST(PeakPickerTest, FindsBumpsAndKeepsTheStrongestPerTileAndBand)
{
    PeakPicker picker(pickerSettings());
    // Band edges: 6, 11, 21, 38, 70, 130, 240.
    EXPECT_EQ(picker.bandEdges(), (std::vector<int> { 6, 11, 21, 38, 70, 130, 240 }));
    // Three bumps share the tile of frames 0-31 and the band 38-69: only the two
    // strongest stay. The bump in the next tile and the one in another band stay.
    std::vector<Peak> bumps = { { 5, 40, 6 }, { 15, 50, 8 }, { 25, 60, 7 }, { 40, 50, 5 }, { 10, 100, 4 } };
    std::vector<Peak> peaks = picker.pick(flatWithBumps(bumps));
    std::vector<std::pair<int, int>> found;
    for (const Peak& p : peaks)
        found.push_back({ p.frame, p.bin });
    EXPECT_EQ(found, (std::vector<std::pair<int, int>> { { 10, 100 }, { 15, 50 }, { 25, 60 }, { 40, 50 } }));
}

TEST(PeakPickerTest, SmoothingPrefersAHeldNoteToASpike)
{
    FingerprintSettings settings = pickerSettings();
    settings.smoothFrames = 1;
    settings.bandCount = 1;
    settings.tileFrames = 64;
    settings.peaksPerTileBand = 1;
    // A held note at bin 100 (frames 10-20, 5 above the floor) and a louder
    // one-frame spike at bin 50, frame 40 (8 above): averaged over three
    // frames the spike is the weaker, and the budget of one keeps the note.
    std::vector<Peak> bumps = { { 40, 50, 8 } };
    for (int f = 10; f <= 20; ++f)
        bumps.push_back({ f, 100, 5 });
    std::vector<Peak> peaks = PeakPicker(settings).pick(flatWithBumps(bumps));
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].bin, 100);
    EXPECT_GE(peaks[0].frame, 10);
    EXPECT_LE(peaks[0].frame, 20);
    EXPECT_EQ(PeakPicker(pickerSettings()).pick(flatWithBumps({ { 40, 50, 8 } }))[0].bin, 50);
}

// The bin of the one peak a single tile and band keeps.
int strongestBin(const FingerprintSettings& base, const std::vector<Peak>& bumps)
{
    FingerprintSettings settings = base;
    settings.bandCount = 1;
    settings.tileFrames = 64;
    settings.peaksPerTileBand = 1;
    std::vector<Peak> peaks = PeakPicker(settings).pick(flatWithBumps(bumps));
    return peaks.empty() ? -1 : peaks[0].bin;
}

TEST(PeakPickerTest, WhiteningVariantsKeepTheNoteOverWhatOnlyLooksStronger)
{
    FingerprintSettings mean = pickerSettings();
    mean.whitenFrames = 64;

    // A note held at bin 100 through three quarters of the clip raises its
    // own running mean, so a short, weaker note at bin 50 out-contrasts it;
    // against a low percentile of the window the held note keeps its height.
    std::vector<Peak> held = { { 50, 50, 3 }, { 51, 50, 3 }, { 52, 50, 3 } };
    for (int f = 0; f < 48; ++f)
        held.push_back({ f, 100, 5 });
    FingerprintSettings floor = mean;
    floor.floorPercentile = 20;
    EXPECT_EQ(strongestBin(mean, held), 50);
    EXPECT_EQ(strongestBin(floor, held), 100);

    // A broadband burst in frame 30 stands higher than the note at bin 70 in
    // every bin; taken against its neighbouring bins it is flat and the note
    // wins.
    std::vector<Peak> burst;
    for (int b = 6; b < 240; ++b)
        burst.push_back({ 30, b, 6 });
    for (int f = 10; f <= 12; ++f)
        burst.push_back({ f, 70, 4 });
    FingerprintSettings across = mean;
    across.acrossBins = 8;
    EXPECT_NE(strongestBin(mean, burst), 70);
    EXPECT_EQ(strongestBin(across, burst), 70);
}

TEST(PeakPickerTest, SilenceAndFlatNoiseFloorGiveNoPeaks)
{
    PeakPicker picker(pickerSettings());
    EXPECT_TRUE(picker.pick(SpectrogramMaker().make(std::vector<float>(4 * SAMPLE_RATE, 0.0f))).empty());
    EXPECT_TRUE(picker.pick(flatWithBumps({})).empty());
}

TEST(LandmarkHasherTest, PairsWithinTheTargetZoneUpToTheFanOut)
{
    FingerprintSettings settings;
    settings.fanOut = 2; // zone: 2..63 frames later, +-31 bins
    settings.minDt = 2;
    settings.maxDt = 63;
    settings.maxDf = 31;
    LandmarkHasher hasher(settings);
    // A(0,100) B(1,100): too close; C(5,140): too far in frequency from A and B;
    // G(100,100): too late for everyone.
    std::vector<Peak> peaks = { { 0, 100, 1 }, { 1, 100, 1 },  { 5, 140, 1 },  { 10, 110, 1 },
                                { 20, 90, 1 }, { 30, 100, 1 }, { 100, 100, 1 } };
    auto p = LandmarkHasher::pack;
    std::vector<Landmark> expected = {
        { p(100, 10, 10), 0 },   { p(100, -10, 20), 0 },  // A: D, E (fan-out reached before F)
        { p(100, 10, 9), 1 },    { p(100, -10, 19), 1 },  // B: D, E
        { p(140, -30, 5), 5 },                            // C: D only
        { p(110, -20, 10), 10 }, { p(110, -10, 20), 10 }, // D: E, F
        { p(90, 10, 10), 20 },                            // E: F
    };
    std::vector<Landmark> got = hasher.hash(peaks);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].hash, expected[i].hash) << i;
        EXPECT_EQ(got[i].frame, expected[i].frame) << i;
    }
    EXPECT_LT(p(255, 31, 63), 1u << HASH_BITS);
    EXPECT_NE(p(100, 10, 10), p(100, 10, 11));
}

TEST(LandmarkHasherTest, TripletsJoinTwoPairsOfOneAnchorWhateverTheirOrder)
{
    auto p = LandmarkHasher::pack;
    // Anchor (0, 100) with three targets, anchor (0, 120) at the same frame
    // with one (no triplet), anchor (4, 100) with two.
    std::vector<Landmark> pairs = { { p(100, 3, 5), 0 }, { p(100, -7, 9), 0 }, { p(100, 12, 20), 0 },
                                    { p(120, 1, 2), 0 }, { p(100, 2, 3), 4 },  { p(100, -4, 6), 4 } };
    auto join = [](uint32_t a, uint32_t b) { return std::min(a, b) << 12 | (std::max(a, b) & 0xFFF); };
    std::vector<Landmark> expected = {
        { join(p(100, 3, 5), p(100, -7, 9)), 0 },
        { join(p(100, 3, 5), p(100, 12, 20)), 0 },
        { join(p(100, -7, 9), p(100, 12, 20)), 0 },
        { join(p(100, 2, 3), p(100, -4, 6)), 4 },
    };
    auto sorted = [](std::vector<Landmark> v) {
        std::sort(v.begin(), v.end(), [](const Landmark& a, const Landmark& b) {
            return a.frame != b.frame ? a.frame < b.frame : a.hash < b.hash;
        });
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Landmark& l : v)
            out.push_back({ l.frame, l.hash });
        return out;
    };
    EXPECT_EQ(sorted(LandmarkHasher::triplets(pairs, 8)), sorted(expected));
    // A stored fingerprint gives an anchor's pairs in hash order, the hasher
    // in target order: the same triplets either way.
    std::vector<Landmark> reordered = { pairs[2], pairs[0], pairs[1], pairs[3], pairs[5], pairs[4] };
    EXPECT_EQ(sorted(LandmarkHasher::triplets(reordered, 8)), sorted(expected));
    // Only an anchor's first `targets` pairs are joined: two make one triplet.
    std::vector<Landmark> firstTwo = LandmarkHasher::triplets(pairs, 2);
    ASSERT_EQ(firstTwo.size(), 2u);
    EXPECT_EQ(firstTwo[0].hash, expected[0].hash);
    // The hash holds both pairs: the anchor's bin once, each target's steps.
    EXPECT_EQ(expected[0].hash >> 24, 100u);
    EXPECT_NE(expected[0].hash, expected[1].hash);
}

TEST(PeakVerifierTest, ASongsPeaksComeBackFromItsLandmarks)
{
    FingerprintSettings settings;
    settings.fanOut = 2;
    std::vector<Peak> peaks = { { 0, 100, 1 }, { 10, 110, 1 }, { 10, 130, 1 }, { 20, 90, 1 }, { 400, 50, 1 } };
    // The last peak pairs with nothing and is not kept; every other one is.
    std::vector<uint32_t> expected = { packPeak(0, 100), packPeak(10, 110), packPeak(10, 130), packPeak(20, 90) };
    EXPECT_EQ(songPeaksOf(LandmarkHasher(settings).hash(peaks)), expected);
}

// A made-up song of two peaks a frame, and an 11-second clip cut from it at
// frame 300: the clip's peaks line up with the song's at that offset only.
TEST(PeakVerifierTest, ThePeaksOfTheRightStretchStandFarAboveChance)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> bin(6, 240);
    std::vector<Peak> song;
    for (int frame = 0; frame < 2000; ++frame) {
        song.push_back({ frame, bin(random), 1 });
        song.push_back({ frame, bin(random), 1 });
    }
    std::vector<uint32_t> stored;
    for (const Peak& p : song)
        stored.push_back(packPeak(p.frame, p.bin));
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());

    auto clipOf = [&](int frameJitter, int binShift) {
        std::vector<Peak> clip;
        for (const Peak& p : song) {
            if (p.frame >= 300 && p.frame < 644)
                clip.push_back({ p.frame - 300 + (p.frame % 3 == 0 ? frameJitter : 0), p.bin + binShift, 1 });
        }
        std::sort(clip.begin(), clip.end(), [](const Peak& a, const Peak& b) { return a.frame < b.frame; });
        return clip;
    };
    struct Case {
        const char* what;
        int frameJitter, binShift, offset;
        bool aboveChance;
    } cases[] = {
        { "the right offset", 0, 0, 300, true },
        { "a third of the peaks a frame late", 1, 0, 300, true },
        { "a third of the peaks a frame early", -1, 0, 300, true },
        { "another stretch of the song", 0, 0, 900, false },
        { "the right offset, every peak a bin higher", 0, 1, 300, false },
    };
    for (const Case& c : cases) {
        std::vector<Peak> clip = clipOf(c.frameJitter, c.binShift);
        PeakCheck check = PeakVerifier(clip).check(stored.data(), stored.data() + stored.size(), c.offset, 1, 0);
        // Two peaks a frame over 235 bins, three frames of slack: about one
        // clip peak in forty meets a song peak by chance.
        const double chance = double(clip.size()) * 3 * 2 / 235;
        if (c.aboveChance) {
            EXPECT_EQ(check.matched, int(clip.size())) << c.what;
            EXPECT_LT(check.expected, 1.5 * chance) << c.what;
        } else {
            EXPECT_NEAR(check.expected, chance, 3.0) << c.what;
            EXPECT_LT(std::abs(check.matched - check.expected), 4 * std::sqrt(check.expected)) << c.what;
        }
    }
    EXPECT_EQ(PeakVerifier({}).check(stored.data(), stored.data() + stored.size(), 0, 1, 0).matched, 0);
}

TEST(FingerprintCodecTest, RoundTripAndDamagedBytes)
{
    std::vector<Landmark> landmarks = { { 0xABCDE, 5 }, { 0x12345, 0 }, { 0xFFFFF, 300000 }, { 0x00001, 5 } };
    std::vector<uint8_t> bytes = FingerprintCodec::encode(landmarks);
    std::vector<Landmark> back;
    ASSERT_TRUE(FingerprintCodec::decode(bytes.data(), bytes.size(), back));
    ASSERT_EQ(back.size(), 4u);
    // Stored in frame order.
    EXPECT_EQ(back[0].frame, 0u);
    EXPECT_EQ(back[0].hash, 0x12345u);
    EXPECT_EQ(back[1].hash, 0x00001u);
    EXPECT_EQ(back[2].hash, 0xABCDEu);
    EXPECT_EQ(back[3].frame, 300000u);
    EXPECT_EQ(back[3].hash, 0xFFFFFu);
    EXPECT_FALSE(FingerprintCodec::decode(bytes.data(), bytes.size() - 1, back));
    EXPECT_TRUE(back.empty());
}

// Guards the whole pipeline: any change to a stage shows here. If a change
// is meant, the new figures are the ones printed by the failure.
TEST(FingerprinterTest, GoldenFingerprintOfASynthesisedSong)
{
    DemoSong song = DemoSynthesiser::song(7, 12);
    std::vector<Landmark> landmarks = Fingerprinter(catalogueSettings()).landmarks(song.samples);
    uint64_t digest = 1469598103934665603ull; // FNV-1a over hash and frame
    for (const Landmark& l : landmarks) {
        for (uint32_t v : { l.hash, l.frame }) {
            digest = (digest ^ v) * 1099511628211ull;
        }
    }
    EXPECT_EQ(landmarks.size(), 2281u);
    EXPECT_EQ(digest, 14811706654184291449ull);
}

TEST(FingerprinterTest, SilenceHasNoLandmarks)
{
    EXPECT_TRUE(Fingerprinter(querySettings()).landmarks(std::vector<float>(11 * SAMPLE_RATE, 0.0f)).empty());
}

// Frame bits made from band energies as they come, in pieces of any size
// (none at all between some), are those of the whole recording at once,
// whatever the smoothing and the lag reach back to.
TEST(StreamedRecordingPrintTest, GivesTheBitsOfTheWholeRecording)
{
    const std::vector<float> samples = DemoSynthesiser::song(5, 20).samples;
    const Spectrogram spectrogram = Fingerprinter(catalogueSettings()).spectrogram(samples);
    struct Case {
        int pieceFrames;
        int smoothFrames;
        int lagFrames;
    };
    const Case cases[] = { { 1, 1, 2 }, { 7, 1, 2 }, { 300, 1, 2 }, { 5, 0, 1 }, { 3, 3, 5 }, { 100000, 2, 4 } };
    for (const Case& c : cases) {
        RecordingPrintSettings settings;
        settings.smoothFrames = c.smoothFrames;
        settings.lagFrames = c.lagFrames;
        const std::vector<float> energies
            = RecordingPrint::bandEnergies(spectrogram.values.data(), spectrogram.frames, settings);
        const std::vector<uint32_t> whole = RecordingPrint::fromEnergies(energies, settings, false).bits;
        ASSERT_EQ(whole.size(), size_t(spectrogram.frames));
        const size_t bands = size_t(RecordingPrint::bandCount(settings));
        StreamedRecordingPrint streamed(settings);
        for (size_t at = 0; at < energies.size(); at += size_t(c.pieceFrames) * bands) {
            const size_t to = std::min(energies.size(), at + size_t(c.pieceFrames) * bands);
            streamed.push(std::vector<float>(energies.begin() + long(at), energies.begin() + long(to)));
            streamed.push({});
            EXPECT_LE(streamed.bits().size(), to / bands);
        }
        streamed.finish();
        EXPECT_EQ(streamed.bits(), whole) << "pieces of " << c.pieceFrames << " frames, smoothed over +-"
                                          << c.smoothFrames << ", lag " << c.lagFrames;
    }
}

} // namespace
} // namespace idserver
