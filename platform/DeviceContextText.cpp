// A device context's text, apart from the rest of it: only a program that
// draws text needs the font library, and one that never does (the launcher)
// links the device context without it.
#include "platform/DeviceContext.h"

#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

int32_t measure(const Font& font, std::u32string_view line)
{
    int32_t width = 0;
    for (char32_t c : line)
        width += font.advance(c);
    return width;
}

std::u32string_view withoutTrailingSpaces(std::u32string_view text)
{
    while (!text.empty() && text.back() == U' ')
        text.remove_suffix(1);
    return text;
}

// Moves full lines off the front of a line that holds one word wider than
// width. An address reads best split after a '/', so the cut comes after the
// last '/' that fits, else after the last character that fits (at least one,
// so that a character wider than the line still moves on).
void breakWord(const Font& font, int32_t width, std::u32string& line, std::vector<std::u32string>& lines)
{
    while (measure(font, withoutTrailingSpaces(line)) > width) {
        size_t fits = 0;
        for (int32_t used = 0; fits < line.size() && used + font.advance(line[fits]) <= width; ++fits)
            used += font.advance(line[fits]);
        fits = std::max<size_t>(fits, 1);
        size_t slash = line.rfind(U'/', fits - 1);
        size_t cut = slash == std::u32string::npos ? fits : slash + 1;
        lines.push_back(line.substr(0, cut));
        line.erase(0, cut);
    }
}

// Splits a paragraph into lines no wider than width, breaking after spaces.
// A word wider than the whole line stands on a line of its own, broken into
// pieces that fit when breakWords is set.
void wrap(const Font& font, std::u32string_view paragraph, int32_t width, bool breakWords,
          std::vector<std::u32string>& lines)
{
    std::u32string line;
    size_t pos = 0;
    while (pos < paragraph.size()) {
        size_t end = paragraph.find(U' ', pos);
        end = end == std::u32string_view::npos ? paragraph.size() : end + 1;
        std::u32string_view word = paragraph.substr(pos, end - pos);
        std::u32string candidate = line + std::u32string(word);
        if (!line.empty() && measure(font, withoutTrailingSpaces(candidate)) > width) {
            lines.emplace_back(withoutTrailingSpaces(line));
            line = std::u32string(word);
        } else {
            line = candidate;
        }
        if (breakWords)
            breakWord(font, width, line, lines);
        pos = end;
    }
    lines.emplace_back(withoutTrailingSpaces(line));
}

} // namespace

const Font* DeviceContext::font() const
{
    if (m_font)
        return m_font;
    static std::unique_ptr<Font> systemFont = Font::create({});
    return systemFont.get();
}

int32_t DeviceContext::drawText(std::u16string_view text, Rect& rect, uint32_t flags)
{
    const Font* f = font();
    if (!f)
        return 0;
    std::u32string all = utf16ToUtf32(text);

    std::vector<std::u32string> lines;
    if (flags & DT_SINGLELINE) {
        std::u32string line;
        for (char32_t c : all)
            if (c != U'\r' && c != U'\n')
                line.push_back(c);
        lines.push_back(line);
    } else {
        size_t start = 0;
        for (size_t i = 0; i <= all.size(); ++i) {
            if (i < all.size() && all[i] != U'\r' && all[i] != U'\n')
                continue;
            std::u32string_view paragraph(all.data() + start, i - start);
            if (flags & DT_WORDBREAK)
                wrap(*f, paragraph, rect.width(), flags & DT_EDITCONTROL, lines);
            else
                lines.emplace_back(paragraph);
            if (i + 1 < all.size() && all[i] == U'\r' && all[i + 1] == U'\n')
                ++i;
            start = i + 1;
        }
    }

    int32_t lineHeight = f->lineHeight();
    int32_t height = lineHeight * int32_t(lines.size());
    if (flags & DT_CALCRECT) {
        int32_t widest = 0;
        for (const auto& line : lines)
            widest = std::max(widest, measure(*f, line));
        rect.right = rect.left + widest;
        rect.bottom = rect.top + height;
        return height;
    }
    if (!m_bitmap)
        return height;

    Rect clip = (flags & DT_NOCLIP) ? clipArea() : rect.intersected(clipArea());
    int32_t y = rect.top;
    if ((flags & DT_SINGLELINE) && (flags & DT_VCENTER))
        y = rect.top + (rect.height() - lineHeight) / 2;
    for (const auto& line : lines) {
        int32_t width = measure(*f, line);
        int32_t x = rect.left;
        if (flags & DT_CENTER)
            x = rect.left + (rect.width() - width) / 2;
        else if (flags & DT_RIGHT)
            x = rect.right - width;
        if (m_bkMode == OPAQUE) {
            Rect cell = Rect { x, y, x + width, y + lineHeight }.intersected(clip);
            for (int32_t cy = cell.top; cy < cell.bottom; ++cy)
                std::fill(m_bitmap->row(cy) + cell.left, m_bitmap->row(cy) + cell.right, m_bkColor);
        }
        for (char32_t c : line) {
            f->drawGlyph(*m_bitmap, clip, x, y + f->ascent(), c, m_textColor);
            x += f->advance(c);
        }
        y += lineHeight;
    }
    return height;
}

} // namespace platform
