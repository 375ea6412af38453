/*
 * Builds one picture out of many: a first pass places the entries in rows and works out the
 * sheet's height, and a second pass draws them there. The height must be known before the sheet's
 * canvas can be created. Places and entries are matched by index, so both lists have to keep the
 * same order.
 */
#include "ContactSheet.h"

#include <algorithm>

namespace artgen {

namespace {

constexpr int SHEET_WIDTH = 760;
constexpr int MARGIN = 12;
constexpr int LABEL_HEIGHT = 16;
constexpr Rgba BACKGROUND = rgb(222, 222, 222);
constexpr Rgba FRAME = rgb(120, 120, 120);
const TextStyle LABEL_STYLE { Weight::REGULAR, 11, rgb(0, 0, 0) };

struct Placement {
    int x, y;
};

// Lays the entries out left to right in rows; returns the positions and the sheet height.
std::vector<Placement> flow(const std::vector<SheetEntry>& entries, const Typesetter& type, int& height)
{
    std::vector<Placement> places;
    int x = MARGIN, y = MARGIN, rowHeight = 0;
    for (const SheetEntry& entry : entries) {
        int w = std::max(entry.picture.width() + 2, type.measure(entry.label, LABEL_STYLE));
        int h = entry.picture.height() + 2 + LABEL_HEIGHT;
        // The first cell of a row is placed even if it is too wide, so wrapping cannot leave an
        // empty row. With short labels, 320-pixel pictures take 322 each: the second spans 346 to
        // 668, within the limit of 748, while a third would start at 680 and wraps.
        if (x > MARGIN && x + w > SHEET_WIDTH - MARGIN) {
            x = MARGIN;
            y += rowHeight + MARGIN;
            rowHeight = 0;
        }
        places.push_back({ x, y });
        x += w + MARGIN;
        rowHeight = std::max(rowHeight, h);
    }
    // With no entries this still gives 24 pixels, the two margins.
    height = y + rowHeight + MARGIN;
    return places;
}

} // namespace

Canvas contactSheet(const std::vector<SheetEntry>& entries, const Typesetter& type)
{
    int height = 0;
    std::vector<Placement> places = flow(entries, type, height);
    Canvas sheet(SHEET_WIDTH, height, BACKGROUND);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Canvas& picture = entries[i].picture;
        auto [x, y] = places[i];
        // A one-pixel frame shows where white pictures end.
        sheet.fillRect(x, y, x + picture.width() + 2, y + picture.height() + 2, FRAME);
        sheet.fillRect(x + 1, y + 1, x + picture.width() + 1, y + picture.height() + 1, BACKGROUND);
        sheet.draw(picture, x + 1, y + 1);
        type.drawLine(sheet, entries[i].label, x, y + picture.height() + 2 + LABEL_HEIGHT - 4, LABEL_STYLE);
    }
    return sheet;
}

} // namespace artgen
