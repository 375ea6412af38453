/*
 * Checks, encodes and shrinks JPEG covers in memory through libjpeg. A picture within MAX_BYTES
 * passes through unchanged; a larger one is decoded to RGB rows at a reduced scale and handed to
 * the encoder at falling qualities until the result fits. Both directions set a jump target before
 * their first libjpeg call, so a fatal library error lands in a cleanup branch and becomes an
 * empty result.
 */
#include "catalogue/CoverImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace idserver {

namespace {
// libjpeg reports errors through a callback that must not return; it jumps
// back to the caller, which then gives up on the picture.
struct ErrorTrap {
    // Must stay the first member: onError casts libjpeg's pointer to the manager back to the whole
    // trap.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void onError(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

// Largest side of a re-encoded cover, the width of the phone's display.
constexpr unsigned SHRINK_TO = 320;
} // namespace

bool CoverImage::isJpeg(const std::vector<uint8_t>& bytes)
{
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::vector<uint8_t> CoverImage::encode(int width, int height, const std::vector<uint8_t>& rgb, int quality)
{
    // Widening to size_t first keeps the product from overflowing int; 240 by 240 needs 172800
    // bytes.
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * height * 3)
        return {};
    jpeg_compress_struct info {};
    ErrorTrap trap {};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onError;
    // With a null buffer, jpeg_mem_dest allocates the output with malloc, so it is released with
    // free once copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(info.next_scanline) * width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

std::vector<uint8_t> CoverImage::fitForClient(const std::vector<uint8_t>& jpeg)
{
    if (!isJpeg(jpeg))
        return {};
    if (jpeg.size() <= MAX_BYTES)
        return jpeg;
    jpeg_decompress_struct info {};
    ErrorTrap trap {};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onError;
    // Declared before setjmp, so that a jump back does not skip its destructor.
    std::vector<uint8_t> rgb;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    // libjpeg scales by 1/2, 1/4 or 1/8 while decoding, which is all we need.
    unsigned largest = std::max(info.image_width, info.image_height);
    info.scale_num = 1;
    info.scale_denom = 1;
    // A side of 1000 stops at 1/4, giving 250; a side of 4000 stops at the 1/8 limit with 500,
    // still above SHRINK_TO.
    while (info.scale_denom < 8 && largest / info.scale_denom > SHRINK_TO)
        info.scale_denom *= 2;
    jpeg_start_decompress(&info);
    int width = int(info.output_width), height = int(info.output_height);
    rgb.resize(size_t(width) * height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &rgb[size_t(info.output_scanline) * width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A failed encoding and one still too big both move on to the next quality.
    for (int quality : { 80, 60, 40 }) {
        std::vector<uint8_t> out = encode(width, height, rgb, quality);
        if (!out.empty() && out.size() <= MAX_BYTES)
            return out;
    }
    return {};
}

} // namespace idserver
