#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A canonical PCM WAV file: 44-byte header, then the interleaved samples.
// bits is 8 (unsigned) or 16 (signed); samples are given as 16-bit values.
std::string makeWave(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<int16_t>& samples);

// A tone sweeping from startHz to endHz, at rate, amplitude 12000.
std::vector<int16_t> makeSweep(uint32_t rate, double seconds, double startHz, double endHz);

// The best normalised correlation of heard against played over every lag of
// heard behind played up to maxLag samples, over the first window samples
// of played.
double bestCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& heard, size_t maxLag,
                       size_t window);

} // namespace testing_support
