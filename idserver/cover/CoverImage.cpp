#include "cover/CoverImage.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace idserver {

namespace {
// libjpeg reports errors through a callback that must not return; it jumps
// back to the caller, which then gives up on the picture.
struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void onError(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

// Opens a decompressor on `jpeg`, reads its header and hands it to `read`;
// false when libjpeg fails on the way (the error jumps back here).
template<typename Read> bool readJpeg(const std::vector<uint8_t>& jpeg, Read read)
{
    jpeg_decompress_struct info {};
    ErrorTrap trap {};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onError;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    read(info);
    jpeg_destroy_decompress(&info);
    return true;
}

// One axis of a box filter: each of `to` new samples averages the stretch of
// the `from` old ones it covers, partly covered ones by their share.
// `stride` steps between samples along the axis, `lines` and `lineStep`
// across it.
std::vector<float> shrinkAxis(const std::vector<float>& in, int from, int to, size_t stride, int lines, size_t lineStep,
                              size_t outStride, size_t outLineStep, size_t outSize)
{
    std::vector<float> out(outSize, 0.0f);
    double ratio = double(from) / to;
    for (int o = 0; o < to; ++o) {
        double begin = o * ratio, end = (o + 1) * ratio;
        for (int i = int(begin); i < from && i < end; ++i) {
            float weight = float((std::min(end, i + 1.0) - std::max(begin, double(i))) / ratio);
            for (int line = 0; line < lines; ++line) {
                for (int c = 0; c < 3; ++c)
                    out[line * outLineStep + o * outStride + c] += weight * in[line * lineStep + i * stride + c];
            }
        }
    }
    return out;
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
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * height * 3)
        return {};
    jpeg_compress_struct info {};
    ErrorTrap trap {};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onError;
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
    int width = 0, height = 0;
    if (!size(jpeg, width, height))
        return {};
    // libjpeg scales by 1/2, 1/4 or 1/8 while decoding, which is all we need.
    unsigned denominator = 1;
    while (denominator < 8 && unsigned(std::max(width, height)) / denominator > SHRINK_TO)
        denominator *= 2;
    std::vector<uint8_t> rgb;
    if (!decode(jpeg, width, height, rgb, denominator))
        return {};
    for (int quality : { 80, 60, 40 }) {
        std::vector<uint8_t> out = encode(width, height, rgb, quality);
        if (!out.empty() && out.size() <= MAX_BYTES)
            return out;
    }
    return {};
}

bool CoverImage::decode(const std::vector<uint8_t>& jpeg, int& width, int& height, std::vector<uint8_t>& rgb,
                        unsigned scaleDenominator)
{
    return isJpeg(jpeg) && readJpeg(jpeg, [&](jpeg_decompress_struct& info) {
               info.out_color_space = JCS_RGB;
               info.scale_num = 1;
               info.scale_denom = scaleDenominator;
               jpeg_start_decompress(&info);
               width = int(info.output_width);
               height = int(info.output_height);
               rgb.resize(size_t(width) * height * 3);
               while (info.output_scanline < info.output_height) {
                   JSAMPROW row = &rgb[size_t(info.output_scanline) * width * 3];
                   jpeg_read_scanlines(&info, &row, 1);
               }
               jpeg_finish_decompress(&info);
           });
}

bool CoverImage::size(const std::vector<uint8_t>& jpeg, int& width, int& height)
{
    return isJpeg(jpeg) && readJpeg(jpeg, [&](jpeg_decompress_struct& info) {
               width = int(info.image_width);
               height = int(info.image_height);
           });
}

std::vector<uint8_t> CoverImage::fitWithin(const std::vector<uint8_t>& jpeg, int side)
{
    int width = 0, height = 0;
    if (side <= 0 || !size(jpeg, width, height))
        return {};
    if (width <= side && height <= side)
        return jpeg;
    // libjpeg halves cheaply while decoding (from the DCT); that is used only
    // down to twice the target, and the box filter does the rest.
    unsigned denominator = 1;
    while (denominator < 8 && std::max(width, height) / int(denominator * 2) >= side * 2)
        denominator *= 2;
    std::vector<uint8_t> rgb;
    if (!decode(jpeg, width, height, rgb, denominator))
        return {};
    double scale = double(side) / std::max(width, height);
    int newWidth = std::max(1, int(std::lround(width * scale)));
    int newHeight = std::max(1, int(std::lround(height * scale)));
    std::vector<float> pixels(rgb.begin(), rgb.end());
    std::vector<float> across = shrinkAxis(pixels, width, newWidth, 3, height, size_t(width) * 3, 3,
                                           size_t(newWidth) * 3, size_t(newWidth) * height * 3);
    std::vector<float> both = shrinkAxis(across, height, newHeight, size_t(newWidth) * 3, newWidth, 3,
                                         size_t(newWidth) * 3, 3, size_t(newWidth) * newHeight * 3);
    std::vector<uint8_t> out(both.size());
    for (size_t i = 0; i < both.size(); ++i)
        out[i] = uint8_t(std::clamp(std::lround(both[i]), 0L, 255L));
    return encode(newWidth, newHeight, out, 85);
}

} // namespace idserver
