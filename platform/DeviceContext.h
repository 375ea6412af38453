#pragma once

#include "platform/Bitmap.h"
#include "platform/Font.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Text layout flags, with the phone's values.
enum DrawTextFlags : uint32_t {
    DT_LEFT = 0x0,
    DT_TOP = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_EDITCONTROL = 0x2000,
};

enum BackgroundMode : int32_t {
    TRANSPARENT = 1,
    OPAQUE = 2,
};

// A solid brush and a one-pixel pen are only a colour here; they exist as
// types so that drawing code reads as what it does.
struct Brush {
    Color color;
};
struct Pen {
    Color color;
};

// A drawing target: a bitmap selected into it, a clip rectangle, the current
// pen position, text colours and the selected font. Memory device contexts
// start with nothing selected; drawing into one draws nothing.
class DeviceContext {
public:
    DeviceContext() = default;
    explicit DeviceContext(Bitmap* target)
        : m_bitmap(target)
    {
    }

    // Selects a bitmap (borrowed) and returns the one selected before.
    Bitmap* selectBitmap(Bitmap*);
    Bitmap* bitmap() const { return m_bitmap; }

    // Limits drawing to the rectangle; none lifts the limit.
    void setClipRect(std::optional<Rect> clip) { m_clip = clip; }

    void fillRect(const Rect&, const Brush&);
    // Copies w x h pixels from (sx, sy) of the source to (x, y), clipped to
    // both bitmaps and the clip rectangle. False when either side has no bitmap.
    bool bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& source, int32_t sx, int32_t sy);

    void selectPen(const Pen& pen) { m_pen = pen; }
    void moveTo(int32_t x, int32_t y);
    // Draws from the current position up to, but not including, (x, y).
    void lineTo(int32_t x, int32_t y);

    Color setTextColor(Color);
    Color setBkColor(Color);
    int32_t setBkMode(int32_t);
    // Selects a font (borrowed) and returns the one selected before; with no
    // font selected the system's default font is used.
    const Font* selectFont(const Font*);

    // Lays out and draws text inside rect. Lines break at "\r\n" (or a lone
    // "\r" or "\n") unless DT_SINGLELINE; DT_WORDBREAK also breaks between words,
    // and with DT_EDITCONTROL too inside a word wider than the whole line, as
    // a multi-line edit field does (after its last '/' that fits, if any).
    // With DT_CALCRECT nothing is drawn and rect's right and bottom are set to
    // what the text needs. Returns the height of the text.
    int32_t drawText(std::u16string_view, Rect&, uint32_t flags);

private:
    Rect clipArea() const;
    const Font* font() const;
    void plot(int32_t x, int32_t y, Color);

    Bitmap* m_bitmap = nullptr;
    std::optional<Rect> m_clip;
    Pen m_pen { 0 };
    int32_t m_penX = 0;
    int32_t m_penY = 0;
    Color m_textColor = 0;
    Color m_bkColor = rgb(255, 255, 255);
    int32_t m_bkMode = OPAQUE;
    const Font* m_font = nullptr;
};

} // namespace platform
