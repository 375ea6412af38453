#include "TestPictures.h"

#include "platform/Images.h"

#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

using platform::Bitmap;
using platform::Color;

std::vector<unsigned char> jpegBytes(const Bitmap& bitmap, int quality)
{
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Our bitmaps are 0x00RRGGBB, which is B, G, R, X in memory.
    int result = tjCompress2(encoder, reinterpret_cast<const unsigned char*>(bitmap.row(0)), bitmap.width(),
                             bitmap.width() * 4, bitmap.height(), TJPF_BGRX, &out, &size, TJSAMP_444, quality, 0);
    std::vector<unsigned char> bytes;
    if (result == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

std::vector<unsigned char> pngBytes(const Bitmap& bitmap)
{
    auto path = std::filesystem::temp_directory_path() / ("melodex-png-" + std::to_string(::getpid()) + ".png");
    platform::writePng(bitmap, path);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes { std::istreambuf_iterator<char>(in), {} };
    std::filesystem::remove(path);
    return bytes;
}

std::vector<unsigned char> gifBytes(uint16_t width, uint16_t height, uint16_t frameWidth, uint16_t frameHeight,
                                    Color colour)
{
    auto le = [](std::vector<unsigned char>& out, uint16_t v) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    };
    std::vector<unsigned char> g = { 'G', 'I', 'F', '8', '9', 'a' };
    le(g, width);
    le(g, height);
    g.insert(g.end(), { 0x80, 0, 0 }); // a global table of 2 colours, background index 0
    g.insert(g.end(), { 0, 0, 0, platform::redOf(colour), platform::greenOf(colour), platform::blueOf(colour) });
    g.push_back(0x2C); // the frame at (0, 0), no table of its own, not interlaced
    le(g, 0);
    le(g, 0);
    le(g, frameWidth);
    le(g, frameHeight);
    g.push_back(0);
    // LZW with 2-bit codes (3 bits at first): clear (4), then index 1 for every
    // pixel as a literal, re-clearing before the code size would grow, then end (5).
    g.push_back(2);
    std::vector<unsigned char> data;
    uint32_t bits = 0, count = 0;
    auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            data.push_back(uint8_t(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    uint64_t pixels = uint64_t(frameWidth) * frameHeight;
    put(4);
    for (uint64_t i = 0; i < pixels; ++i) {
        put(1);
        if (i % 2 == 1) // two literals add two table entries; clear before the table reaches 8
            put(4);
    }
    put(5);
    if (count > 0)
        data.push_back(uint8_t(bits & 0xFF));
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        g.push_back(uint8_t(n));
        g.insert(g.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

Bitmap quarters(int32_t width, int32_t height)
{
    Bitmap bitmap(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            bool right = x >= width / 2, bottom = y >= height / 2;
            Color c = !bottom ? (right ? platform::rgb(0, 255, 0) : platform::rgb(255, 0, 0))
                              : (right ? platform::rgb(255, 255, 255) : platform::rgb(0, 0, 255));
            bitmap.setPixel(x, y, c);
        }
    return bitmap;
}

} // namespace testing_support
