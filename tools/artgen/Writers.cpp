/*
 * Encodes palette pictures as GIF, canvases as PNG and samples as WAV. GIF and WAV data are built
 * whole in memory and reach the disk through saveBytes as the last step, so a failed GIF encoding
 * leaves an existing file untouched. PNG differs: libpng writes straight into the opened file. The
 * three writers share no state and can be called in any order.
 */
#include "Writers.h"

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace artgen {

namespace {

// A stream that failed to open ignores the write and stays failed, so the single test afterwards
// also covers a bad path.
bool saveBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// giflib calls this with its output; UserData is the vector given to EGifOpen. Returning anything
// but length would count as a write error.
int appendToVector(GifFileType* gif, const GifByteType* data, int length)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + length);
    return length;
}

// Shifting makes the result independent of the host's byte order: 8000 (0x1F40) in four bytes
// becomes 40 1F 00 00.
void putLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The array type admits only four-character literals; their terminating zero is not copied.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

// The indices run row by row from the top, one byte per pixel, and must hold at least width times
// height entries.
bool writeGif(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& indices,
              const Palette& palette)
{
    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendToVector, &error);
    if (!gif) {
        std::fprintf(stderr, "artgen: %s: %s\n", path.c_str(), GifErrorString(error));
        return false;
    }
    GifColorType colours[Palette::SIZE];
    for (int i = 0; i < Palette::SIZE; ++i)
        colours[i] = GifColorType { palette.colours()[i].r, palette.colours()[i].g, palette.colours()[i].b };
    // giflib returns null here unless the number of colours is a power of two.
    ColorMapObject* map = GifMakeMapObject(Palette::SIZE, colours);
    // With no map of its own, the image uses the screen's colour map.
    bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + static_cast<std::size_t>(y) * width), width)
            == GIF_OK;
    if (!ok)
        std::fprintf(stderr, "artgen: %s: %s\n", path.c_str(), GifErrorString(gif->Error));
    GifFreeMapObject(map);
    // The close stands first so that it runs even after a failure, releasing gif. It also appends
    // the trailer to bytes, so saving has to wait for it.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok && saveBytes(path, bytes);
}

namespace {

// libpng reports errors by longjmp, so this part holds nothing that needs a destructor.
bool encodePng(FILE* file, int width, int height, int colourType, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error in a later libpng call returns here with a non-zero value. Testing info first keeps
    // png_jmpbuf away from a null png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Only the row pointers are kept, so the pixel data must stay alive until png_write_png
    // returns.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writePng(const std::filesystem::path& path, const Canvas& canvas, bool withAlpha)
{
    int channels = withAlpha ? 4 : 3;
    std::vector<png_byte> bytes;
    bytes.reserve(canvas.pixels().size() * channels);
    for (Rgba c : canvas.pixels()) {
        bytes.insert(bytes.end(), { c.r, c.g, c.b });
        if (withAlpha)
            bytes.push_back(c.a);
    }
    // Pointers are taken only once bytes is complete, as growth could move it. At width 10 without
    // alpha, row 2 starts at byte 60.
    std::vector<png_bytep> rows;
    for (int y = 0; y < canvas.height(); ++y)
        rows.push_back(bytes.data() + static_cast<std::size_t>(y) * canvas.width() * channels);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file
        || !encodePng(file.get(), canvas.width(), canvas.height(), withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                      rows.data())) {
        std::fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool writeWav(const std::filesystem::path& path, int sampleRate, const std::vector<std::int16_t>& samples)
{
    constexpr int CHANNELS = 1, BITS = 16, BLOCK = CHANNELS * BITS / 8;
    auto dataBytes = static_cast<std::uint32_t>(samples.size() * BLOCK);
    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    // This size counts all that follows it: 36 header bytes plus the data. For 8000 samples that
    // is 16036, in a file of 16044 bytes.
    putLittleEndian(out, 36 + dataBytes, 4);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2); // PCM
    putLittleEndian(out, CHANNELS, 2);
    putLittleEndian(out, sampleRate, 4);
    putLittleEndian(out, sampleRate * BLOCK, 4);
    putLittleEndian(out, BLOCK, 2);
    putLittleEndian(out, BITS, 2);
    putTag(out, "data");
    putLittleEndian(out, dataBytes, 4);
    // The cast keeps the two's complement bits, so -2 is stored as FE FF.
    for (std::int16_t sample : samples)
        putLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    return saveBytes(path, out);
}

} // namespace artgen
