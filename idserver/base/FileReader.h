#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"

namespace idserver {

// Reads a whole file, but never more than `maxBytes`: RESULT_TOO_LONG for a
// file (or a device like /dev/zero) that holds more, RESULT_IO_ERROR for one
// that cannot be opened or read (a folder among them). Never throws.
Result readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes);

} // namespace idserver
