/*
 * Checks drawing through DeviceContext by reading back the pixels it leaves in a Bitmap.
 * inkColumns and countInk reduce a bitmap to numbers and count as ink whatever is not exactly
 * WHITE, so the tests start from white bitmaps and draw in another colour. The text tests share a
 * fixture with a 200 x 100 target. They measure with DT_CALCRECT, which changes the rectangle and
 * draws nothing, and then hold drawings or further measurements against the result, so no exact
 * glyph width is written down.
 */
#include "platform/DeviceContext.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color RED = rgb(255, 0, 0);

// Columns that hold any pixel other than white.
std::pair<int32_t, int32_t> inkColumns(const Bitmap& b)
{
    // Both stay -1 when the whole bitmap is white; first < 0 therefore means that no ink has been
    // seen yet.
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < b.width(); ++x)
        for (int32_t y = 0; y < b.height(); ++y)
            if (b.pixel(x, y) != WHITE) {
                if (first < 0)
                    first = x;
                last = x;
            }
    return { first, last };
}

int32_t countInk(const Bitmap& b)
{
    // The comparison yields 0 or 1, so adding it counts the pixels that differ from white.
    int32_t n = 0;
    for (int32_t y = 0; y < b.height(); ++y)
        for (int32_t x = 0; x < b.width(); ++x)
            n += b.pixel(x, y) != WHITE;
    return n;
}

TEST(DeviceContextTest, BitBltCopiesOnlyWhatLiesInsideBothBitmapsAndTheClip)
{
    struct Case {
        const char* name;
        int32_t x, y;
        std::optional<Rect> clip;
        // The overlap in pixels. At (-2, -3) two columns and one row of the picture remain, 2
        // pixels; the clip { 1, 1, 3, 10 } leaves columns 1 and 2 and rows 1 to 3, 6 pixels,
        // because its right and bottom edges are exclusive.
        int32_t expectedPixels;
    };
    // A 4 x 4 red picture onto a 10 x 10 white bitmap.
    const Case cases[] = {
        { "inside", 2, 2, std::nullopt, 16 },
        { "off the left and top", -2, -3, std::nullopt, 2 },
        { "off the right and bottom", 8, 9, std::nullopt, 2 },
        { "entirely outside", 10, 0, std::nullopt, 0 },
        { "clipped", 0, 0, Rect { 1, 1, 3, 10 }, 6 },
    };
    for (const auto& c : cases) {
        Bitmap target(10, 10, WHITE), picture(4, 4, RED);
        DeviceContext dc(&target), source(&picture);
        dc.setClipRect(c.clip);
        // A copy that is clipped away entirely still reports success; only the pixel count tells
        // the cases apart.
        EXPECT_TRUE(dc.bitBlt(c.x, c.y, 4, 4, source, 0, 0)) << c.name;
        EXPECT_EQ(countInk(target), c.expectedPixels) << c.name;
    }
}

TEST(DeviceContextTest, NothingIsDrawnWithoutASelectedBitmap)
{
    Bitmap picture(4, 4, RED);
    DeviceContext empty, source(&picture);
    EXPECT_FALSE(empty.bitBlt(0, 0, 4, 4, source, 0, 0));
    // Nothing can be read back here: the check is that the call returns without a bitmap to draw
    // on.
    empty.fillRect({ 0, 0, 4, 4 }, Brush { RED });
}

TEST(DeviceContextTest, LinesLeaveOutTheirEndPoint)
{
    Bitmap target(10, 10, WHITE);
    DeviceContext dc(&target);
    dc.selectPen(Pen { RED });
    dc.moveTo(1, 5);
    dc.lineTo(6, 5);
    // From x = 1 to x = 6 the pen marks columns 1 to 5. The count also shows that the default pen
    // is one pixel wide.
    EXPECT_EQ(countInk(target), 5);
    EXPECT_EQ(target.pixel(1, 5), RED);
    EXPECT_EQ(target.pixel(6, 5), WHITE);
}

class DrawTextTest : public ::testing::Test {
protected:
    Bitmap target { 200, 100, WHITE };
    // dc keeps working on target, so target is declared first: it is built before dc and destroyed
    // after it.
    DeviceContext dc { &target };
    int32_t lineHeight()
    {
        // Measuring leaves target untouched, so a test may call this before or after it has drawn.
        Rect r { 0, 0, 200, 100 };
        return dc.drawText(u"Xg", r, DT_CALCRECT | DT_SINGLELINE);
    }
};

TEST_F(DrawTextTest, CalcRectMeasuresWithoutDrawing)
{
    Rect one { 0, 0, 200, 100 };
    int32_t height = dc.drawText(u"Hello", one, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(countInk(target), 0);
    // The rectangle came in 200 wide, so a right edge below 60 shows that it was shrunk to the
    // text.
    EXPECT_GT(one.right, 20);
    EXPECT_LT(one.right, 60);
    EXPECT_EQ(one.bottom, height);
    EXPECT_GE(height, 13); // the system font's default size

    Rect two { 0, 0, 200, 100 };
    // The pair \r\n is one break and gives two lines; with DT_SINGLELINE it starts no new line.
    EXPECT_EQ(dc.drawText(u"Hello\r\nworld", two, DT_CALCRECT), 2 * height);
    Rect single { 0, 0, 200, 100 };
    EXPECT_EQ(dc.drawText(u"Hello\r\nworld", single, DT_CALCRECT | DT_SINGLELINE), height);
}

TEST_F(DrawTextTest, WordBreakKeepsLinesInsideTheRectangle)
{
    Rect r { 0, 0, 80, 100 };
    int32_t height = dc.drawText(u"one two three four five six", r, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(height, 3 * lineHeight());
    EXPECT_LE(r.right, 80);
    // r now holds the measured size, so the drawing gets a fresh rectangle of the original width.
    Rect draw { 0, 0, 80, 100 };
    dc.drawText(u"one two three four five six", draw, DT_WORDBREAK);
    EXPECT_LT(inkColumns(target).second, 80);
}

// A word wider than the line stands whole on its own line (and the rectangle
// cuts it), unless the layout is an edit field's: then it is broken where the
// line is full, after its last '/' that fits if it has one. Each case is drawn
// as the lines it must become.
TEST_F(DrawTextTest, EditControlBreaksAWordWiderThanTheLine)
{
    struct Case {
        // fullLine is measured to set the line width; lines is the same text with its expected
        // breaks written out.
        std::u16string text, fullLine, lines;
    };
    // In the first case "aaaa/bbbb/cc" just fits, so the break falls back to the last '/' before
    // it. The second has no '/' and is cut every four letters. In the third the long word does not
    // fit after "see", so it starts a new line and is then broken like the first.
    const Case cases[] = {
        { u"aaaa/bbbb/cccc", u"aaaa/bbbb/cc", u"aaaa/bbbb/\r\ncccc" },
        { u"aaaaaaaaaa", u"aaaa", u"aaaa\r\naaaa\r\naa" },
        { u"see aaaa/bbbb/cccc now", u"aaaa/bbbb/cc", u"see\r\naaaa/bbbb/\r\ncccc now" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        Rect line { 0, 0, 200, 100 };
        dc.drawText(c.fullLine, line, DT_CALCRECT | DT_SINGLELINE);
        int32_t width = line.right;

        Rect whole { 0, 0, width, 100 };
        dc.drawText(c.text, whole, DT_CALCRECT | DT_WORDBREAK);
        // Measuring widens the rectangle past the line when a word cannot be broken.
        EXPECT_GT(whole.right, width) << "without DT_EDITCONTROL the word stays whole";

        Rect measured { 0, 0, width, 100 };
        dc.drawText(c.text, measured, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
        EXPECT_LE(measured.right, width);
        Bitmap broken(200, 100, WHITE), expected(200, 100, WHITE);
        DeviceContext brokenDc(&broken), expectedDc(&expected);
        Rect a { 0, 0, width, 100 }, b { 0, 0, width, 100 };
        brokenDc.drawText(c.text, a, DT_WORDBREAK | DT_EDITCONTROL);
        // No word breaking here: only the written \r\n pairs may start a new line.
        expectedDc.drawText(c.lines, b, 0);
        // Two blank bitmaps would also compare equal, so make sure that something was drawn.
        EXPECT_GT(countInk(broken), 0);
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x)
                ASSERT_EQ(broken.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    }
}

TEST_F(DrawTextTest, AlignmentPlacesTheTextLeftCentredOrRight)
{
    struct Case {
        uint32_t flags;
        int32_t expectedLeft, expectedRight; // where the ink may start and end
    };
    Rect measure { 0, 0, 200, 20 };
    dc.drawText(u"ab", measure, DT_CALCRECT | DT_SINGLELINE);
    int32_t w = measure.right;
    const Case cases[] = {
        { DT_LEFT, 0, w },
        { DT_CENTER, (200 - w) / 2, (200 - w) / 2 + w },
        { DT_RIGHT, 200 - w, 200 },
    };
    for (const auto& c : cases) {
        Bitmap fresh(200, 20, WHITE);
        DeviceContext d(&fresh);
        Rect r { 0, 0, 200, 20 };
        d.drawText(u"ab", r, c.flags | DT_SINGLELINE);
        auto [first, last] = inkColumns(fresh);
        // expectedRight lies one past the text's last column, so both sides allow one column of
        // slack.
        EXPECT_GE(first, c.expectedLeft - 1) << c.flags;
        EXPECT_LE(last, c.expectedRight) << c.flags;
        // A blank bitmap gives -1 twice, which the DT_LEFT bounds would let through; this check
        // rejects it.
        EXPECT_GT(last, first) << c.flags;
    }
}

TEST_F(DrawTextTest, OpaqueBackgroundAndClippingToTheRectangle)
{
    dc.setBkMode(OPAQUE);
    dc.setBkColor(RED);
    dc.setTextColor(rgb(0, 0, 0));
    Rect r { 10, 10, 30, 40 };
    dc.drawText(u"A long line that does not fit", r, DT_SINGLELINE | DT_VCENTER);
    EXPECT_EQ(inkColumns(target).first, 10);
    // The right edge 30 is exclusive, and the text is too long to fit, so 29 shows the cut.
    EXPECT_EQ(inkColumns(target).second, 29);
    // The background covers the text's line, centred in the rectangle.
    int32_t top = 10 + (30 - lineHeight()) / 2;
    EXPECT_EQ(target.pixel(10, top), RED);
    EXPECT_EQ(target.pixel(10, top - 1), WHITE);
}

} // namespace
