/*
 * Turns a font description into a FreeType face and blends its glyphs onto bitmaps. Creation asks
 * fontconfig for a matching file, opens it, then fixes the pixel size and line metrics. Measuring
 * and drawing afterwards share one glyph cache, so a character is rendered on first use only.
 */
#include "platform/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// One FreeType library for the process; faces are created from it on demand.
FT_Library freeType()
{
    static std::once_flag once;
    static FT_Library library = nullptr;
    // Initialisation is tried once; after a failure the library stays null and every later create
    // returns none.
    std::call_once(once, [] {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    });
    return library;
}

// Asks fontconfig for the file of the face that best matches the description.
std::string findFontFile(const FontDescription& description)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!FcInit())
        return {};
    std::string family = description.faceName.empty() ? "DejaVu Sans" : description.faceName;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, description.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, description.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must precede the match: the first applies the configured rules and
    // aliases, the second fills in properties still unset. The match is the closest face, so an
    // uninstalled family can still yield a file.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    // The path points into the match, which is why it was copied into file before this.
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

} // namespace

// Owns the FreeType face. Copying is deleted because two owners would release it twice.
struct Font::Face {
    FT_Face face = nullptr;
    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
    }
};

std::unique_ptr<Font> Font::create(const FontDescription& description)
{
    FT_Library library = freeType();
    if (!library)
        return nullptr;
    std::string file = findFontFile(description);
    if (file.empty())
        return nullptr;
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library, file.c_str(), 0, &face->face) != 0) {
        std::fprintf(stderr, "melodex: cannot load font %s\n", file.c_str());
        return nullptr;
    }
    FT_Face ft = face->face;
    int32_t height = description.height == 0 ? -DEFAULT_FONT_HEIGHT : description.height;
    // A positive height is the whole cell (ascent + descent); convert it to the em size.
    double em = height < 0 ? -height : height * double(ft->units_per_EM) / double(ft->ascender - ft->descender);
    // Width 0 means the same as the height. A cell height of 20 with 1000 units per em, ascender
    // 900 and descender -300 gives 20 * 1000 / 1200 = 16.67, so 17 pixels.
    FT_Set_Pixel_Sizes(ft, 0, FT_UInt(std::max(1L, std::lround(em))));

    std::unique_ptr<Font> font(new Font(std::move(face)));
    // Metrics are in 1/64 pixel and the descender is negative: 832 and -192 give an ascent of 13
    // and a line height of 1024 / 64 = 16.
    font->m_ascent = int32_t(ft->size->metrics.ascender >> 6);
    font->m_lineHeight = int32_t((ft->size->metrics.ascender - ft->size->metrics.descender) >> 6);
    return font;
}

Font::Font(std::unique_ptr<Face> face)
    : m_face(std::move(face))
{
}

Font::~Font() = default;

// A character that fails to load is cached too, as an empty glyph with no advance. References stay
// valid as the cache grows, since unordered_map does not move its elements.
const Font::Glyph& Font::glyph(char32_t c) const
{
    if (auto it = m_glyphs.find(c); it != m_glyphs.end())
        return it->second;
    Glyph g;
    FT_Face ft = m_face->face;
    if (FT_Load_Char(ft, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        const FT_Bitmap& b = ft->glyph->bitmap;
        g.left = ft->glyph->bitmap_left;
        g.top = ft->glyph->bitmap_top;
        g.width = int32_t(b.width);
        g.height = int32_t(b.rows);
        // Adding 32 rounds to the nearest pixel: 480 (7.5 pixels) becomes 8.
        g.advance = int32_t((ft->glyph->advance.x + 32) >> 6);
        g.coverage.resize(size_t(g.width) * size_t(g.height));
        // The face's next load overwrites this buffer, hence the copy. Source rows are pitch bytes
        // apart; the copy packs them to width.
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x)
                g.coverage[size_t(y * g.width + x)] = b.buffer[y * b.pitch + x];
    }
    return m_glyphs.emplace(c, std::move(g)).first->second;
}

int32_t Font::advance(char32_t c) const
{
    return glyph(c).advance;
}

void Font::drawGlyph(Bitmap& target, const Rect& clip, int32_t x, int32_t baseline, char32_t c, Color color) const
{
    const Glyph& g = glyph(c);
    Rect area = clip.intersected(target.bounds());
    for (int32_t gy = 0; gy < g.height; ++gy) {
        // top counts upwards from the baseline: with baseline 20 and top 9 the first row is 11.
        int32_t py = baseline - g.top + gy;
        if (py < area.top || py >= area.bottom)
            continue;
        Color* row = target.row(py);
        for (int32_t gx = 0; gx < g.width; ++gx) {
            int32_t px = x + g.left + gx;
            uint32_t a = g.coverage[size_t(gy * g.width + gx)];
            if (a == 0 || px < area.left || px >= area.right)
                continue;
            Color under = row[px];
            // Adding 127 rounds the division; coverage 255 gives exactly the text colour.
            auto mix = [a](uint32_t fg, uint32_t bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
            row[px] = rgb(uint8_t(mix(redOf(color), redOf(under))), uint8_t(mix(greenOf(color), greenOf(under))),
                          uint8_t(mix(blueOf(color), blueOf(under))));
        }
    }
}

} // namespace platform
