// The resampler alone: a tone keeps its pitch and its loudness at the
// service's rate, whether the input comes whole or in blocks of any size,
// and nothing above the new band folds back into it.
#include "fingerprint/Resampler.h"
#include "fingerprint/FingerprintSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace idserver {
namespace {

std::vector<float> tone(double hz, double rate, double seconds)
{
    std::vector<float> samples(size_t(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return samples;
}

// The amplitude of `hz` in the middle second of `samples` at the service's rate.
double amplitudeAt(const std::vector<float>& samples, double hz)
{
    const size_t start = samples.size() / 2 - SAMPLE_RATE / 2;
    double re = 0, im = 0;
    for (size_t i = 0; i < SAMPLE_RATE; ++i) {
        double phase = 2 * std::numbers::pi * hz * double(i) / SAMPLE_RATE;
        re += samples[start + i] * std::cos(phase);
        im += samples[start + i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / SAMPLE_RATE;
}

TEST(ResamplerTest, ATonesPitchAndLoudnessSurviveEveryRate)
{
    struct Case {
        double rate;
        size_t block; // 0: the whole signal at once
    };
    const Case cases[] = { { 44100, 0 }, { 48000, 4096 }, { 22050, 1 }, { 11025, 333 }, { 8000, 0 }, { 96000, 7 } };
    for (const Case& c : cases) {
        const std::vector<float> in = tone(1000, c.rate, 3);
        std::vector<float> out;
        if (c.block == 0) {
            out = Resampler::toServiceRate(in, c.rate);
        } else {
            Resampler resampler(c.rate);
            ASSERT_TRUE(resampler.valid());
            for (size_t i = 0; i < in.size(); i += c.block)
                resampler.push(in.data() + i, std::min(c.block, in.size() - i), out);
            resampler.finish(out);
        }
        SCOPED_TRACE(testing::Message() << c.rate << " Hz in blocks of " << c.block);
        EXPECT_NEAR(double(out.size()), 3.0 * SAMPLE_RATE, 2);
        EXPECT_NEAR(amplitudeAt(out, 1000), 0.5, 0.02);
        EXPECT_LT(amplitudeAt(out, 1100), 0.01);
    }
}

TEST(ResamplerTest, WhatLiesAboveTheNewBandIsFilteredOutNotFoldedIn)
{
    // 5 kHz at 44.1 kHz would alias to 3 kHz at 8 kHz.
    std::vector<float> out = Resampler::toServiceRate(tone(5000, 44100, 3), 44100);
    EXPECT_LT(amplitudeAt(out, 3000), 0.005);
}

} // namespace
} // namespace idserver
