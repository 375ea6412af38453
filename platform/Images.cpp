/*
 * Decodes GIF, JPEG and PNG data into 0x00RRGGBB bitmaps and writes bitmaps out as PNG. Files are
 * read whole and matched by their leading bytes to a decoder, while image resources go straight to
 * the GIF decoder. Each decoder learns the size from the header and checks it against the pixel
 * limit before allocating the bitmap. A failed read or decode gives null, never a partial picture.
 */
#include "platform/Images.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The cursor giflib reads through, passed to the callback as UserData. position never passes the
// end, so the subtraction in readFromMemory cannot wrap.
struct MemoryReader {
    std::span<const unsigned char> bytes;
    size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    // Hands out what is left when more is asked for: with 10 bytes, position 8 and length 5 it
    // copies 2. giflib takes the short count as a read error.
    size_t n = std::min(size_t(std::max(length, 0)), reader->bytes.size() - reader->position);
    std::memcpy(out, reader->bytes.data() + reader->position, n);
    reader->position += n;
    return int(n);
}

// Adapts DGifCloseFile, which also wants an error pointer, to a unique_ptr deleter, so every early
// return closes the decoder.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Whether a picture of this size may be decoded at all.
bool sizeAllowed(int64_t width, int64_t height)
{
    // The product needs 64 bits: GIF sides can reach 65535, and 65535 * 65535 = 4294836225 does
    // not fit in int32_t.
    return width > 0 && height > 0 && width * height <= MAX_IMAGE_PIXELS;
}

// The first frame's rows, read one by one, so a frame is checked against the
// limit before its rows are allocated (reading the whole file at once would
// allocate whatever each frame's header claims).
std::optional<std::vector<GifPixelType>> readFirstFrame(GifFileType* gif)
{
    GifRecordType record;
    // Skips extensions until the first image or the end of the file; a file that ends without an
    // image has no frame to return.
    do {
        if (DGifGetRecordType(gif, &record) != GIF_OK)
            return std::nullopt;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                return std::nullopt;
            // An extension is a chain of blocks ended by a null block. The whole chain must be
            // consumed, or the next record type would be read from the middle of it.
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                    return std::nullopt;
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK)
        return std::nullopt;

    const GifImageDesc& d = gif->Image;
    if (!sizeAllowed(d.Width, d.Height))
        return std::nullopt;
    std::vector<GifPixelType> raster(size_t(d.Width) * size_t(d.Height));
    // Interlaced frames come in four passes over the rows.
    const int32_t starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
    // For an interlaced height of 10 the passes fill rows 0 and 8, then 4, then 2 and 6, then 1,
    // 3, 5, 7 and 9. Rows arrive in that order but are stored at their final place, so the raster
    // needs no reordering.
    int32_t passes = d.Interlace ? 4 : 1;
    for (int32_t pass = 0; pass < passes; ++pass) {
        int32_t start = d.Interlace ? starts[pass] : 0, step = d.Interlace ? steps[pass] : 1;
        for (int32_t y = start; y < d.Height; y += step)
            if (DGifGetLine(gif, raster.data() + size_t(y) * size_t(d.Width), d.Width) != GIF_OK)
                return std::nullopt;
    }
    return raster;
}

} // namespace

std::unique_ptr<Bitmap> decodeGif(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return nullptr;
    MemoryReader reader { bytes };
    int error = 0;
    // reader is declared first so that it outlives the decoder that points to it.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    // The canvas and the frame have separate sizes in the file, and both are allocated, so each is
    // checked.
    if (!gif || !sizeAllowed(gif->SWidth, gif->SHeight))
        return nullptr;
    auto raster = readFirstFrame(gif.get());
    if (!raster)
        return nullptr;

    // This descriptor was filled in by readFirstFrame, so it may only be read after that call. A
    // frame's own colour table takes precedence over the shared one.
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* colors = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!colors)
        return nullptr;
    // The first frame at the picture's natural size; what the frame does not
    // cover shows the background colour.
    int32_t width = gif->SWidth, height = gif->SHeight;
    // Stays black without a shared colour table or when the background index lies outside it.
    Color background = 0;
    if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        background = rgb(c.Red, c.Green, c.Blue);
    }
    auto bitmap = std::make_unique<Bitmap>(width, height, background);
    for (int32_t y = 0; y < d.Height; ++y) {
        for (int32_t x = 0; x < d.Width; ++x) {
            int32_t px = d.Left + x, py = d.Top + y;
            int index = (*raster)[size_t(y) * size_t(d.Width) + size_t(x)];
            // A frame may reach past the canvas: with Left 5, Width 10 and a canvas 12 wide,
            // columns 0 to 6 are drawn and the rest skipped. An index beyond the colour table
            // leaves the background.
            if (px >= width || py >= height || index >= colors->ColorCount)
                continue;
            const GifColorType& c = colors->Colors[index];
            bitmap->setPixel(px, py, rgb(c.Red, c.Green, c.Blue));
        }
    }
    return bitmap;
}

std::unique_ptr<Bitmap> decodeJpeg(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return nullptr;
    // tjhandle is a plain void pointer, and unique_ptr skips the deleter when it is null, so a
    // failed init needs no special care.
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!decoder
        || tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                               &subsampling, &colorspace)
            != 0
        || !sizeAllowed(width, height))
        return nullptr;
    auto bitmap = std::make_unique<Bitmap>(width, height);
    // A warning (a file cut short, a corrupt scan) is a failure here: half a
    // picture filled with grey is no picture. Progressive files may not run
    // to endless scans.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // Decodes straight into the bitmap's memory, four bytes a pixel with rows width * 4 bytes
    // apart. BGRX in memory reads as 0x00RRGGBB on a little-endian machine.
    if (tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                      reinterpret_cast<unsigned char*>(bitmap->row(0)), width, width * 4, height, TJPF_BGRX, flags)
        != 0)
        return nullptr;
    // The decoder leaves the fourth byte undefined; clearing it keeps the pixel format, so colours
    // compare equal.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            bitmap->setPixel(x, y, bitmap->pixel(x, y) & 0xFFFFFF);
    return bitmap;
}

namespace {

// Finishes a PNG read that png_image_begin_read_* started.
std::unique_ptr<Bitmap> finishPng(png_image& image)
{
    // The started read holds libpng memory, so a refused picture must release it as well.
    if (!sizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_BGRA; // byte order of 0x00RRGGBB on a little-endian machine
    auto bitmap = std::make_unique<Bitmap>(int32_t(image.width), int32_t(image.height));
    bool ok = png_image_finish_read(&image, nullptr, bitmap->row(0), int32_t(image.width * 4), nullptr);
    png_image_free(&image);
    if (!ok)
        return nullptr;
    // Alpha is dropped, not blended: 0x80FF0000 becomes 0x00FF0000, solid red.
    for (int32_t y = 0; y < bitmap->height(); ++y)
        for (int32_t x = 0; x < bitmap->width(); ++x)
            bitmap->setPixel(x, y, bitmap->pixel(x, y) & 0xFFFFFF);
    return bitmap;
}

// A picture format: how its files begin and how to decode them.
struct ImageFormat {
    std::span<const unsigned char> signature;
    std::unique_ptr<Bitmap> (*decode)(std::span<const unsigned char>);
};

constexpr unsigned char JPEG_SIGNATURE[] = { 0xFF, 0xD8, 0xFF };
constexpr unsigned char PNG_SIGNATURE[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// Four bytes cover both GIF87a and GIF89a.
constexpr unsigned char GIF_SIGNATURE[] = { 'G', 'I', 'F', '8' };

const ImageFormat IMAGE_FORMATS[] = {
    { JPEG_SIGNATURE, decodeJpeg },
    { PNG_SIGNATURE, decodePng },
    { GIF_SIGNATURE, decodeGif },
};

} // namespace

std::unique_ptr<Bitmap> decodePng(std::span<const unsigned char> bytes)
{
    png_image image {};
    // libpng rejects an image whose version is not set before the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return nullptr;
    return finishPng(image);
}

std::unique_ptr<Bitmap> decodeImage(std::span<const unsigned char> bytes)
{
    // The size test comes first so that short input is not read past its end. The first matching
    // format decides: if its decoder fails, no other is tried.
    for (const ImageFormat& format : IMAGE_FORMATS)
        if (bytes.size() >= format.signature.size()
            && std::equal(format.signature.begin(), format.signature.end(), bytes.begin()))
            return format.decode(bytes);
    return nullptr;
}

std::unique_ptr<Bitmap> loadImageResource(const Module& module, int32_t id)
{
    return decodeGif(module.image(id));
}

std::unique_ptr<Bitmap> loadImageFile(const std::filesystem::path& path)
{
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (error || size > MAX_IMAGE_FILE_BYTES)
        return nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return nullptr;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    // A file that shrank since its size was taken counts as unreadable. An empty file passes here
    // and gets null from decodeImage, as it matches no signature.
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return nullptr;
    return decodeImage(bytes);
}

std::unique_ptr<Bitmap> readPng(const std::filesystem::path& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    return finishPng(image);
}

bool writePng(const Bitmap& bitmap, const std::filesystem::path& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by jumping back here with a non-zero value. The block is then
    // skipped with ok still false, and the cleanup below runs either way.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(bitmap.width()), png_uint_32(bitmap.height()), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(size_t(bitmap.width()) * 3);
        for (int32_t y = 0; y < bitmap.height(); ++y) {
            const Color* in = bitmap.row(y);
            for (int32_t x = 0; x < bitmap.width(); ++x) {
                // PNG wants red, green, blue in byte order: 0x00112233 is written as 11 22 33.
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
    // Closing flushes buffered data, so a full disk may show only here. It comes first in the
    // condition so that the file is closed even when writing failed.
    return std::fclose(file) == 0 && ok;
}

} // namespace platform
