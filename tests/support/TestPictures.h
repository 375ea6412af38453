#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

namespace testing_support {

// Picture files made for a test, as the bytes a file or a download would hold.
std::vector<unsigned char> jpegBytes(const platform::Bitmap&, int quality = 95);
std::vector<unsigned char> pngBytes(const platform::Bitmap&);
// A GIF of a screen width x height whose one frame of frameWidth x
// frameHeight at (0, 0) is filled with colour index 1 of a two-colour table
// (black, then colour). The header's sizes are written as given, so a test can
// make a small file that claims a huge picture.
std::vector<unsigned char> gifBytes(uint16_t width, uint16_t height, uint16_t frameWidth, uint16_t frameHeight,
                                    platform::Color colour);

// A bitmap split into four coloured quarters, easy to recognise after lossy
// compression: red top left, green top right, blue bottom left, white bottom right.
platform::Bitmap quarters(int32_t width, int32_t height);

} // namespace testing_support
