/*
 * Draws fills, pixel copies and lines into the selected bitmap and keeps the state they use.
 * Pixels are written only within clipArea(), the bitmap's bounds cut down by the clip rectangle.
 * Lines run from the stored pen position through plot(), which tests each pixel by itself. The
 * select and set methods here hand back the old value, so a caller can restore it afterwards.
 */
#include "platform/DeviceContext.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {

Bitmap* DeviceContext::selectBitmap(Bitmap* bitmap)
{
    Bitmap* previous = m_bitmap;
    m_bitmap = bitmap;
    return previous;
}

Rect DeviceContext::clipArea() const
{
    if (!m_bitmap)
        return {};
    Rect area = m_bitmap->bounds();
    return m_clip ? area.intersected(*m_clip) : area;
}

void DeviceContext::fillRect(const Rect& rect, const Brush& brush)
{
    Rect area = rect.intersected(clipArea());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        Color* row = m_bitmap->row(y);
        std::fill(row + area.left, row + area.right, brush.color);
    }
}

bool DeviceContext::bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const DeviceContext& source, int32_t sx,
                           int32_t sy)
{
    if (!m_bitmap || !source.m_bitmap)
        return false;
    // Clip the destination, then move the source origin by what was cut off.
    Rect target = Rect { x, y, x + w, y + h }.intersected(clipArea());
    Rect from = source.m_bitmap->bounds();
    for (int32_t ty = target.top; ty < target.bottom; ++ty) {
        // What clipping cut off the top moves the source row on by as much: with y = -3 and sy =
        // 0, target row 0 reads source row 3. Rows outside the source are skipped, so the
        // destination keeps its pixels there.
        int32_t fy = sy + (ty - y);
        if (fy < from.top || fy >= from.bottom)
            continue;
        const Color* in = source.m_bitmap->row(fy);
        Color* out = m_bitmap->row(ty);
        for (int32_t tx = target.left; tx < target.right; ++tx) {
            int32_t fx = sx + (tx - x);
            if (fx >= from.left && fx < from.right)
                out[tx] = in[fx];
        }
    }
    // True even when clipping left nothing to copy.
    return true;
}

void DeviceContext::plot(int32_t x, int32_t y, Color color)
{
    if (clipArea().contains(x, y))
        m_bitmap->setPixel(x, y, color);
}

void DeviceContext::moveTo(int32_t x, int32_t y)
{
    m_penX = x;
    m_penY = y;
}

void DeviceContext::lineTo(int32_t x, int32_t y)
{
    // Bresenham from the current position; the end point itself is left out.
    int32_t dx = std::abs(x - m_penX), sx = m_penX < x ? 1 : -1;
    int32_t dy = -std::abs(y - m_penY), sy = m_penY < y ? 1 : -1;
    // With dy kept negative, one error term serves both axes. From (0, 0) to (3, 1), error starts
    // at 3 - 1 = 2 and the loop plots (0, 0), (1, 0) and (2, 1).
    int32_t error = dx + dy;
    int32_t px = m_penX, py = m_penY;
    while (px != x || py != y) {
        plot(px, py, m_pen.color);
        int32_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            px += sx;
        }
        if (e2 <= dx) {
            error += dx;
            py += sy;
        }
    }
    moveTo(x, y);
}

Color DeviceContext::setTextColor(Color color)
{
    return std::exchange(m_textColor, color);
}

Color DeviceContext::setBkColor(Color color)
{
    return std::exchange(m_bkColor, color);
}

int32_t DeviceContext::setBkMode(int32_t mode)
{
    return std::exchange(m_bkMode, mode);
}

const Font* DeviceContext::selectFont(const Font* font)
{
    return std::exchange(m_font, font);
}

} // namespace platform
