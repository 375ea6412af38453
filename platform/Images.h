#pragma once

#include "platform/Bitmap.h"
#include "platform/Module.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform {

// The most pixels a decoded picture may have (16 MB of bitmap). Pictures here
// are screen-sized; a header that claims more is a broken or hostile file, and
// is refused before anything of that size is allocated.
constexpr int64_t MAX_IMAGE_PIXELS = 2048 * 2048;
// Picture files larger than this are not read.
constexpr uintmax_t MAX_IMAGE_FILE_BYTES = 8 * 1024 * 1024;

// Each decodes the first frame of its format at the picture's natural size;
// none when the bytes are not such a picture, are cut short, or claim more
// than MAX_IMAGE_PIXELS pixels.
std::unique_ptr<Bitmap> decodeGif(std::span<const unsigned char>);
std::unique_ptr<Bitmap> decodeJpeg(std::span<const unsigned char>);
std::unique_ptr<Bitmap> decodePng(std::span<const unsigned char>);
// Picks the decoder by the bytes' signature (JPEG, PNG or GIF).
std::unique_ptr<Bitmap> decodeImage(std::span<const unsigned char>);

// The shell's image loader: picture id of the module as a bitmap, or none
// when the module has no such picture.
std::unique_ptr<Bitmap> loadImageResource(const Module&, int32_t id);

// The shell's image-file loader: a JPEG, PNG or GIF file as a bitmap at its
// natural size, or none when the file cannot be read or holds no picture that
// decodes.
std::unique_ptr<Bitmap> loadImageFile(const std::filesystem::path&);

// Reads a PNG file; none when it cannot be read.
std::unique_ptr<Bitmap> readPng(const std::filesystem::path&);

// Writes the bitmap as an 8-bit RGB PNG. False when the file cannot be written.
bool writePng(const Bitmap&, const std::filesystem::path&);

} // namespace platform
