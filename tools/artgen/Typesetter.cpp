/*
 * Finds two font faces through fontconfig, opens them with FreeType and turns strings into widths,
 * line breaks and blended pixels. Typesetter::create() is the way in; the object it returns owns
 * the faces until it is destroyed. Wrapped text passes from drawWrapped to wrap, which measures,
 * and then line by line through drawInBox to drawLine. Measuring and drawing share the same two
 * FreeType faces, whose current size and glyph change with each call, so one Typesetter must not
 * be used from several threads at once. Text is read byte by byte, each byte being one character
 * code.
 */
#include "Typesetter.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>

namespace artgen {

// Null handles mark what has not been opened yet. Copying is deleted because two copies would
// release the same handles.
struct Typesetter::Faces {
    FT_Library library = nullptr;
    FT_Face regular = nullptr;
    FT_Face bold = nullptr;
    Faces() = default;
    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;

    // Faces are closed before the library, because FT_Done_FreeType also destroys faces still open
    // on it. The null tests cover create() giving up halfway.
    ~Faces()
    {
        if (regular)
            FT_Done_Face(regular);
        if (bold)
            FT_Done_Face(bold);
        if (library)
            FT_Done_FreeType(library);
    }

    // The pixel size is stored in the FT_Face itself, so it is set on every call. A face fetched
    // for one style changes size as soon as face() is called for another style of the same weight.
    FT_Face face(const TextStyle& style) const
    {
        FT_Face chosen = style.weight == Weight::BOLD ? bold : regular;
        FT_Set_Pixel_Sizes(chosen, 0, style.size);
        return chosen;
    }
};

namespace {

// Asks fontconfig for the file of the named face and checks that it is that face.
std::string findFontFile(const char* family, const char* style)
{
    std::string pattern = std::string(family) + ":style=" + style;
    std::string file;
    FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!query)
        return file;
    // FcFontMatch expects a pattern that has been through both substitutions, so they come first.
    FcConfigSubstitute(nullptr, query, FcMatchPattern);
    FcDefaultSubstitute(query);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, query, &result);
    FcChar8* foundFamily = nullptr;
    FcChar8* foundFile = nullptr;
    FcChar8* foundStyle = nullptr;
    // FcFontMatch returns the nearest font it has rather than failing, so the names are compared
    // exactly. On a mismatch the result stays empty.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &foundFamily) == FcResultMatch
        && FcPatternGetString(match, FC_FILE, 0, &foundFile) == FcResultMatch
        && FcPatternGetString(match, FC_STYLE, 0, &foundStyle) == FcResultMatch
        && std::string(reinterpret_cast<char*>(foundFamily)) == family
        && std::string(reinterpret_cast<char*>(foundStyle)) == style)
        file = reinterpret_cast<char*>(foundFile);
    // The found strings belong to the match, so the path is copied into file before the match is
    // destroyed.
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(query);
    return file;
}

FT_Face openFace(FT_Library library, const char* style)
{
    std::string file = findFontFile("DejaVu Sans", style);
    FT_Face face = nullptr;
    if (file.empty() || FT_New_Face(library, file.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "artgen: font DejaVu Sans %s not found (install fonts-dejavu-core)\n", style);
        return nullptr;
    }
    return face;
}

// Loads and renders one character as an 8-bit coverage bitmap.
FT_GlyphSlot renderGlyph(FT_Face face, unsigned char c)
{
    // The returned slot belongs to the face and is overwritten by the next load, so callers use it
    // at once. The light target matches the one in measure(), which keeps measured and drawn
    // advances alike.
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
        return nullptr;
    return face->glyph;
}

} // namespace

std::unique_ptr<Typesetter> Typesetter::create()
{
    if (!FcInit()) {
        std::fprintf(stderr, "artgen: fontconfig could not start\n");
        return nullptr;
    }
    auto faces = std::make_unique<Faces>();
    if (FT_Init_FreeType(&faces->library) != 0) {
        std::fprintf(stderr, "artgen: FreeType could not start\n");
        return nullptr;
    }
    // Both faces are tried before either is checked, so one run reports both if both are missing.
    faces->regular = openFace(faces->library, "Book");
    faces->bold = openFace(faces->library, "Bold");
    if (!faces->regular || !faces->bold)
        return nullptr;
    return std::unique_ptr<Typesetter>(new Typesetter(std::move(faces)));
}

Typesetter::Typesetter(std::unique_ptr<Faces> faces)
    : m_faces(std::move(faces))
{
}
// Defaulted here because unique_ptr can only delete Faces where the type is complete.
Typesetter::~Typesetter() = default;

int Typesetter::measure(std::string_view text, const TextStyle& style) const
{
    FT_Face face = m_faces->face(style);
    long width = 0;
    for (unsigned char c : text)
        if (FT_Load_Char(face, c, FT_LOAD_TARGET_LIGHT) == 0)
            width += face->glyph->advance.x;
    // Advances are in 1/64 pixel and are rounded up once, after summing: 1800 units are 28.125
    // pixels and give 29.
    return static_cast<int>((width + 63) >> 6);
}

int Typesetter::capHeight(const TextStyle& style) const
{
    FT_GlyphSlot glyph = renderGlyph(m_faces->face(style), 'H');
    return glyph ? glyph->bitmap_top : style.size * 3 / 4;
}

int Typesetter::fittingSize(const std::vector<std::string>& texts, TextStyle style, int maxWidth) const
{
    // Size 6 is the floor and is returned without being measured; a starting size of 6 or less
    // comes back unchanged.
    for (; style.size > 6; --style.size) {
        bool fits = true;
        for (const auto& text : texts)
            fits = fits && measure(text, style) <= maxWidth;
        if (fits)
            break;
    }
    return style.size;
}

void Typesetter::drawLine(Canvas& canvas, std::string_view text, int x, int baseline, const TextStyle& style) const
{
    FT_Face face = m_faces->face(style);
    // The pen keeps 1/64 pixel fractions so that rounding does not build up along the line; only
    // each bitmap's position is cut to whole pixels.
    long pen = static_cast<long>(x) << 6;
    for (unsigned char c : text) {
        FT_GlyphSlot glyph = renderGlyph(face, c);
        if (!glyph)
            continue;
        const FT_Bitmap& bitmap = glyph->bitmap;
        int left = static_cast<int>(pen >> 6) + glyph->bitmap_left;
        int top = baseline - glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                // Rows are pitch bytes apart, which can be more than the width.
                unsigned char value = bitmap.buffer[row * bitmap.pitch + column];
                canvas.blend(left + static_cast<int>(column), top + static_cast<int>(row), style.colour, value / 255.0);
            }
        pen += glyph->advance.x;
    }
}

void Typesetter::drawInBox(Canvas& canvas, std::string_view text, const Box& box, const TextStyle& style,
                           Align align) const
{
    int width = measure(text, style);
    int x = align == Align::CENTRE ? static_cast<int>(std::lround(box.centreX() - width / 2.0))
                                   : static_cast<int>(box.left);
    // The baseline lies half a capital's height below the centre: with the centre at 20 and
    // capitals 12 high it is 26, so they span 14 to 26.
    int baseline = static_cast<int>(std::lround(box.centreY() + capHeight(style) / 2.0));
    drawLine(canvas, text, x, baseline, style);
}

std::vector<std::string> Typesetter::wrap(std::string_view text, const TextStyle& style, int maxWidth) const
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    // The test includes text.size() so that empty text, or text ending in a newline, still yields
    // a final empty line.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string word(text.substr(start, end - start));
        std::string candidate = line;
        if (!candidate.empty())
            candidate += ' ';
        candidate += word;
        // A word wider than maxWidth is not split; it gets a line of its own.
        if (!line.empty() && measure(candidate, style) > maxWidth) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        // The end of the text is tested first so that text[end] is not read past it.
        if (end == text.size() || text[end] == '\n') {
            lines.push_back(line);
            line.clear();
        }
        start = end + 1;
    }
    return lines;
}

void Typesetter::drawWrapped(Canvas& canvas, std::string_view text, const Box& box, const TextStyle& style,
                             Align align) const
{
    std::vector<std::string> lines = wrap(text, style, static_cast<int>(box.width()));
    // Size 16 gives 20 pixels a line, so three lines centred on 50 start at 20.
    double lineHeight = std::round(style.size * 1.25);
    double top = box.centreY() - lineHeight * static_cast<double>(lines.size()) / 2;
    for (const auto& line : lines) {
        drawInBox(canvas, line, Box { box.left, top, box.right, top + lineHeight }, style, align);
        top += lineHeight;
    }
}

} // namespace artgen
