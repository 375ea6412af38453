#pragma once

#include "Bitmap.h"
#include "Module.h"

#include <filesystem>
#include <memory>
#include <span>

namespace platform {

// Decodes the first frame of a GIF at its natural size; none when the bytes
// are not a GIF that can be decoded.
std::unique_ptr<Bitmap> decodeGif(std::span<const unsigned char>);

// The shell's image loader: picture id of the module as a bitmap, or none
// when the module has no such picture.
std::unique_ptr<Bitmap> loadImageResource(const Module&, int32_t id);

// Reads a PNG file; none when it cannot be read.
std::unique_ptr<Bitmap> readPng(const std::filesystem::path&);

// Writes the bitmap as an 8-bit RGB PNG. False when the file cannot be written.
bool writePng(const Bitmap&, const std::filesystem::path&);

} // namespace platform
