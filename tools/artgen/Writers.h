// File formats written by the generator. Nothing that varies between runs
// (times, host names, library versions) is written into any file.
#pragma once

#include "Canvas.h"
#include "Palette.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace artgen {

// Each returns false after writing one line on stderr.
bool writeGif(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& indices,
              const Palette& palette);
// RGBA when withAlpha, else RGB with the alpha dropped.
bool writePng(const std::filesystem::path& path, const Canvas& canvas, bool withAlpha);
// 16-bit mono PCM samples.
bool writeWav(const std::filesystem::path& path, int sampleRate, const std::vector<std::int16_t>& samples);

} // namespace artgen
