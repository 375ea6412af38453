#pragma once

#include "TagRecord.h"

#include <cstdint>
#include <span>
#include <string>

// The layout of a tag's .dat file: no header, no lengths, no padding; eight
// zero-terminated texts back to back. Album, artist and title first, as
// little-endian 16-bit code units ending in a 16-bit zero (so each starts at
// an even offset); then wallpaper, ringer, SMS message, recommend and full
// song as the bytes the service sent, each ending in a zero byte. The tag
// number, the picture address and the picture are not in the file.
namespace TagFile {

// The file's bytes for record. A byte text stops at its first zero byte,
// which would end it when read back.
std::string encode(const TagRecord&);

// Fills the eight texts of record from bytes. False, with record unchanged,
// when a text's terminator is not within bytes. Bytes after the eighth text
// are ignored.
bool decode(std::span<const uint8_t> bytes, TagRecord&);

} // namespace TagFile
