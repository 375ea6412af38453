#include "Images.h"

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

struct MemoryReader {
    std::span<const unsigned char> bytes;
    size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    size_t n = std::min(size_t(std::max(length, 0)), reader->bytes.size() - reader->position);
    std::memcpy(out, reader->bytes.data() + reader->position, n);
    reader->position += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

} // namespace

std::unique_ptr<Bitmap> decodeGif(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return nullptr;
    MemoryReader reader { bytes };
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1)
        return nullptr;

    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* colors = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!colors)
        return nullptr;
    // The first frame at the picture's natural size; what the frame does not
    // cover shows the background colour.
    int32_t width = gif->SWidth, height = gif->SHeight;
    Color background = 0;
    if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        background = rgb(c.Red, c.Green, c.Blue);
    }
    auto bitmap = std::make_unique<Bitmap>(width, height, background);
    const GifImageDesc& d = frame.ImageDesc;
    for (int32_t y = 0; y < d.Height; ++y) {
        for (int32_t x = 0; x < d.Width; ++x) {
            int32_t px = d.Left + x, py = d.Top + y;
            int index = frame.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
            if (px >= width || py >= height || index >= colors->ColorCount)
                continue;
            const GifColorType& c = colors->Colors[index];
            bitmap->setPixel(px, py, rgb(c.Red, c.Green, c.Blue));
        }
    }
    return bitmap;
}

std::unique_ptr<Bitmap> loadImageResource(const Module& module, int32_t id)
{
    return decodeGif(module.image(id));
}

std::unique_ptr<Bitmap> readPng(const std::filesystem::path& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    image.format = PNG_FORMAT_BGRA; // byte order of 0x00RRGGBB on a little-endian machine
    auto bitmap = std::make_unique<Bitmap>(int32_t(image.width), int32_t(image.height));
    bool ok = png_image_finish_read(&image, nullptr, bitmap->row(0), int32_t(image.width * 4), nullptr);
    png_image_free(&image);
    if (!ok)
        return nullptr;
    for (int32_t y = 0; y < bitmap->height(); ++y)
        for (int32_t x = 0; x < bitmap->width(); ++x)
            bitmap->setPixel(x, y, bitmap->pixel(x, y) & 0xFFFFFF);
    return bitmap;
}

bool writePng(const Bitmap& bitmap, const std::filesystem::path& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(bitmap.width()), png_uint_32(bitmap.height()), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(size_t(bitmap.width()) * 3);
        for (int32_t y = 0; y < bitmap.height(); ++y) {
            const Color* in = bitmap.row(y);
            for (int32_t x = 0; x < bitmap.width(); ++x) {
                row[size_t(x) * 3] = redOf(in[x]);
                row[size_t(x) * 3 + 1] = greenOf(in[x]);
                row[size_t(x) * 3 + 2] = blueOf(in[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

} // namespace platform
