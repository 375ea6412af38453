#pragma once

#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform {

// What a program asks for when it creates a font, after the phone's logical
// font record. A height of 0 asks for the system's default size; a negative
// height is the character (em) height in pixels, a positive one the cell height.
struct FontDescription {
    int32_t height = 0;
    int32_t weight = 400; // 400 normal, 700 bold
    bool italic = false;
    std::string faceName; // empty: the system's proportional sans-serif face
};

// The phone's system font is 13 pixels high.
constexpr int32_t DEFAULT_FONT_HEIGHT = 13;

// A rasterised font: a FreeType face at one pixel size with its glyphs cached.
// Fonts are used on the window's thread only.
class Font {
public:
    // Returns none when no face can be found or loaded.
    static std::unique_ptr<Font> create(const FontDescription&);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int32_t ascent() const { return m_ascent; }
    int32_t lineHeight() const { return m_lineHeight; }
    int32_t advance(char32_t) const;

    // Blends the glyph in colour onto the bitmap, its origin at (x, baseline),
    // touching only pixels inside clip.
    void drawGlyph(Bitmap&, const Rect& clip, int32_t x, int32_t baseline, char32_t, Color) const;

private:
    struct Glyph {
        int32_t left = 0;
        int32_t top = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t advance = 0;
        std::vector<uint8_t> coverage;
    };
    struct Face;

    Font(std::unique_ptr<Face>);
    const Glyph& glyph(char32_t) const;

    std::unique_ptr<Face> m_face;
    int32_t m_ascent = 0;
    int32_t m_lineHeight = 0;
    mutable std::unordered_map<char32_t, Glyph> m_glyphs;
};

} // namespace platform
