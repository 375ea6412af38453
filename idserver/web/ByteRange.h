#pragma once

#include <cstdint>
#include <string>

namespace idserver {

// The part of a body a Range header asks for. One range of bytes is
// answered 206 with that part; a header in another unit, or several ranges,
// gets the whole body (200), which a client must accept; a range of bytes
// that does not lie in the body, or cannot be read, is 416.
struct ByteRange {
    unsigned status = 200;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string contentRange; // the Content-Range header of a 206 or 416

    static ByteRange of(const std::string& header, uint64_t size);
};

} // namespace idserver
