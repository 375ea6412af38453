/*
 * Drives the help screen by key presses and judges it from the pixels of the frame as well as from
 * HelpScreen's own state. SetUp gets there through the main menu and measures the row height that
 * the row helpers rely on. The frame is read as a 46-pixel banner, a 34-pixel bar at the bottom,
 * and between them either the topic list or one topic's text. Colour probes find the list's
 * highlighted row, while ink scans find the text lines and margins of an open topic.
 */
#include "info/HelpScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

constexpr Color BAR_BLUE = rgb(0, 119, 192);
constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color YELLOW = rgb(255, 252, 0);
constexpr int32_t BANNER_HEIGHT = 46;

class HelpScreenTest : public AppFixture {
protected:
    explicit HelpScreenTest(int32_t width = 240, int32_t height = 320)
        : AppFixture(width, height)
    {
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to probe a
        // screen that was not reached.
        ASSERT_TRUE(start());
        advance(3000);
        // Through the main menu, as a user gets there: down twice to "help me out".
        press(VK_DOWN);
        press(VK_DOWN);
        press(VK_RETURN);
        ASSERT_EQ(screen(), SCREEN_HELP);
        // A list row is taken to be this font's line height plus 4, measured because it depends on
        // the font. With a line height of 18, a row would be 22 pixels and rowColour(2) would
        // probe y = 46 + 44 + 11 = 101.
        auto font = Font::create({ 16, 400, false, {} });
        ASSERT_TRUE(font);
        itemHeight = font->lineHeight() + 4;
    }
    HelpScreen& help() { return *static_cast<HelpScreen*>(appState.screens[SCREEN_HELP].get()); }
    int32_t width() { return frame().width(); }
    int32_t height() { return frame().height(); }
    // The colour at the left edge of topic k's row, where no title reaches.
    Color rowColour(int32_t k) { return frame().pixel(1, BANNER_HEIGHT + k * itemHeight + itemHeight / 2); }
    // Returns -1 when no row is yellow. The loop does not stop at the first match, so a second
    // highlight or a row in some third colour is reported too.
    int32_t highlightedRow()
    {
        int32_t found = -1;
        for (int32_t k = 0; k < HelpScreen::TOPIC_COUNT; ++k) {
            Color c = rowColour(k);
            EXPECT_TRUE(c == YELLOW || c == WHITE) << k;
            if (c == YELLOW) {
                EXPECT_EQ(found, -1) << "only one row is highlighted";
                found = k;
            }
        }
        return found;
    }
    bool showsSelectLabel()
    {
        auto select = loadImageResource(melodexModule(), IMG_SOFT_KEY_SELECT);
        // The label is right-aligned: its own width is subtracted so that 10 pixels stay free at
        // the display's edge.
        return findDifference(frame(), *select, width() - 10 - select->width(), height() - 34) == std::nullopt;
    }
    bool rightSideOfBarIsEmpty()
    {
        // The whole right half is scanned rather than the label's rectangle, so any remnant of a
        // label left behind after a repaint counts.
        for (int32_t y = height() - 34; y < height(); ++y)
            for (int32_t x = width() / 2; x < width(); ++x)
                if (frame().pixel(x, y) != BAR_BLUE)
                    return false;
        return true;
    }
    // Rows of the page that hold any ink, and the leftmost and rightmost column inked.
    struct Ink {
        // Without any ink, rows stays empty, left stays INT32_MAX and right stays -1, which lets
        // std::min and std::max take the first inked column as it is.
        std::vector<int32_t> rows;
        int32_t left = INT32_MAX;
        int32_t right = -1;
    };
    Ink inkOnPage()
    {
        Ink ink;
        // Every pixel that is not pure white counts, including the soft edges of letters. The
        // result describes text only while a topic is open, because in the list the yellow row
        // would count as ink across its full width.
        for (int32_t y = BANNER_HEIGHT; y < height() - 34; ++y) {
            bool inked = false;
            for (int32_t x = 0; x < width(); ++x)
                if (frame().pixel(x, y) != WHITE) {
                    inked = true;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                }
            if (inked)
                ink.rows.push_back(y);
        }
        return ink;
    }
    // Runs of consecutive inked rows: the lines of text.
    static int32_t lineCount(const Ink& ink)
    {
        // A line starts where a row does not directly follow the one before. Rows 50, 51, 52, 60,
        // 61 give 2: row 50 is the first, and 60 is greater than 52 + 1. Testing i == 0 first also
        // keeps rows[i - 1] in range, and no rows give 0.
        int32_t lines = 0;
        for (size_t i = 0; i < ink.rows.size(); ++i)
            if (i == 0 || ink.rows[i] > ink.rows[i - 1] + 1)
                ++lines;
        return lines;
    }

    int32_t itemHeight = 0;
};

TEST_F(HelpScreenTest, TheListShowsTheBannerTheFirstTopicHighlightedAndBothLabels)
{
    auto banner = loadImageResource(melodexModule(), IMG_HELP_BANNER);
    auto back = loadImageResource(melodexModule(), IMG_SOFT_KEY_BACK);
    // Stops the test before a null bitmap would be dereferenced below.
    ASSERT_TRUE(banner && back);
    EXPECT_EQ(findDifference(frame(), *banner, width() / 2 - banner->width() / 2, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *back, 10, height() - 34), std::nullopt);
    EXPECT_TRUE(showsSelectLabel());
    EXPECT_EQ(highlightedRow(), 0);
    // Titles are centred in their rows: ink in the middle, none at the edges.
    int32_t row = BANNER_HEIGHT + itemHeight;
    // Row 1 is used because it is not highlighted, so its background is white and any other colour
    // must be the title. At a width of 240 the columns searched are 80 to 159.
    bool inked = false;
    for (int32_t y = row; y < row + itemHeight; ++y)
        for (int32_t x = width() / 3; x < 2 * width() / 3; ++x)
            inked = inked || frame().pixel(x, y) != WHITE;
    EXPECT_TRUE(inked) << "the second title is drawn";
    EXPECT_EQ(frame().pixel(width() - 2, row + itemHeight / 2), WHITE);
}

TEST_F(HelpScreenTest, UpAndDownMoveTheHighlightAndWrap)
{
    // Each step starts from the row the previous one left, so the order of the entries matters.
    // The first goes up from row 0 and wraps to 3.
    const std::pair<uint32_t, int32_t> steps[] = {
        { VK_UP, 3 },   // from "IDing a Song" to "About Melodex"
        { VK_DOWN, 0 }, // and back
        { VK_DOWN, 1 }, { VK_DOWN, 2 }, { VK_DOWN, 3 }, { VK_DOWN, 0 }, { VK_UP, 3 }, { VK_UP, 2 },
    };
    for (auto [key, expected] : steps) {
        press(key);
        EXPECT_EQ(help().selected(), expected) << key;
        EXPECT_EQ(highlightedRow(), expected) << key;
    }
}

TEST_F(HelpScreenTest, OpeningATopicRemovesTheRightLabelAndBackRestoresIt)
{
    // The nine pairs of keys run on one list. Each moves down once from where the last one ended,
    // so the topics opened are 1, 2, 3, 0, 1 and so on, and every topic gets its turn.
    for (uint32_t open : { VK_RETURN, VK_RIGHT, VK_F2 })
        for (uint32_t back : { VK_ESCAPE, VK_LEFT, VK_F1 }) {
            press(VK_DOWN);
            int32_t topic = help().selected();
            press(open);
            EXPECT_TRUE(help().isShowingTopic()) << open;
            EXPECT_TRUE(rightSideOfBarIsEmpty()) << open;
            // In the list this pixel was yellow. Column 1 lies left of the page's 10-pixel margin,
            // so the topic's text cannot colour it either.
            EXPECT_EQ(rowColour(topic), WHITE) << "the page, not the list";

            press(back);
            EXPECT_EQ(screen(), SCREEN_HELP) << back;
            EXPECT_FALSE(help().isShowingTopic()) << back;
            EXPECT_TRUE(showsSelectLabel()) << back;
            EXPECT_EQ(highlightedRow(), topic) << back;
        }
}

TEST_F(HelpScreenTest, KeysOtherThanBackChangeNothingWhileATopicIsShown)
{
    press(VK_DOWN);
    press(VK_RETURN);
    // A copy of the page as first drawn, so that each later frame is compared with the same
    // picture.
    Bitmap shown = frame();
    for (uint32_t key : { VK_RETURN, VK_UP, VK_DOWN, VK_RIGHT, VK_F2, VK_BACK, VK_DELETE, VK_0 }) {
        press(key);
        EXPECT_TRUE(help().isShowingTopic()) << key;
        EXPECT_EQ(help().selected(), 1) << key;
        EXPECT_EQ(findDifference(frame(), shown, 0, 0), std::nullopt) << key;
    }
}

TEST_F(HelpScreenTest, BackFromTheListGoesToTheMainMenuWithoutTouchingTheStack)
{
    for (uint32_t back : { VK_ESCAPE, VK_LEFT, VK_F1 }) {
        // Every round has to enter the help screen again, since the previous key left for the main
        // menu. The depth is read after this switch, so only the key press can change it.
        switchScreen(SCREEN_HELP);
        int32_t depth = appState.navTop;
        press(back);
        EXPECT_EQ(screen(), SCREEN_MAIN_MENU) << back;
        EXPECT_EQ(appState.navTop, depth) << back;
    }
}

TEST_F(HelpScreenTest, LeavingWithATopicOpenComesBackToTheListOnTheSameTopic)
{
    // Up from the first topic wraps to the last, index 3, a selection that cannot be mistaken for
    // the initial one on return.
    press(VK_UP);
    press(VK_RETURN);
    ASSERT_TRUE(help().isShowingTopic());
    // Leaves without a Back key, so the page is still open at this point. On return the open page
    // must be gone while the selection stays.
    switchScreen(SCREEN_ERROR);
    press(VK_F1); // the error screen's way to the main menu
    ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
    press(VK_RETURN); // the menu still has "help me out" highlighted
    ASSERT_EQ(screen(), SCREEN_HELP);
    EXPECT_FALSE(help().isShowingTopic());
    EXPECT_EQ(highlightedRow(), 3);
    EXPECT_TRUE(showsSelectLabel());
}

TEST_F(HelpScreenTest, EachTopicShowsItsOwnText)
{
    auto font = Font::create({ 16, 400, false, {} });
    // Pairs each topic's index with its full text. The last one is spelled out here, and its line
    // break makes it the two-line page.
    const std::pair<int32_t, std::u16string> topics[] = {
        { 0, *melodexModule().loadString(STR_HELP_IDING_A_SONG) },
        { 1, *melodexModule().loadString(STR_HELP_RECOMMENDATIONS) },
        { 2, *melodexModule().loadString(STR_HELP_SUBSCRIPTION) },
        { 3, u"Melodex version 1.2.0\r\nWindowsMobile" },
    };
    for (const auto& [topic, text] : topics) {
        // Ends because the highlight wraps through all topics, but only while the list is shown,
        // as Down does nothing on an open page. The Escape at the end of each round provides for
        // that.
        while (help().selected() != topic)
            press(VK_DOWN);
        press(VK_RETURN);
        EXPECT_EQ(help().topicText(topic), text);
        // The same words laid out in the page's rectangle on white.
        Bitmap expected(width(), height(), WHITE);
        DeviceContext dc(&expected);
        dc.selectFont(font.get());
        // At 240x320 this is columns 10 to 229 and rows 46 to 285, right and bottom being
        // exclusive.
        Rect page { 10, BANNER_HEIGHT, width() - 10, height() - 34 };
        dc.drawText(text, page, DT_WORDBREAK | DT_EDITCONTROL);
        for (int32_t y = BANNER_HEIGHT; y < height() - 34; ++y)
            for (int32_t x = 0; x < width(); ++x)
                ASSERT_EQ(frame().pixel(x, y), expected.pixel(x, y)) << topic << " at " << x << "," << y;
        press(VK_ESCAPE);
    }
}

TEST_F(HelpScreenTest, APageWrapsInsideItsMarginsAndAboutHasTwoLines)
{
    press(VK_DOWN); // "Recommendations and More!", the longest text
    press(VK_RETURN);
    Ink ink = inkOnPage();
    EXPECT_GE(ink.left, 10);
    EXPECT_LT(ink.right, width() - 10);
    // At a width of 240 some line must reach beyond column 180, which rules out text wrapped far
    // too early.
    EXPECT_GT(ink.right, width() * 3 / 4) << "lines use the page's width";
    EXPECT_GE(lineCount(ink), 8);

    press(VK_ESCAPE);
    // Two steps up from topic 1 pass 0 and wrap to 3.
    press(VK_UP);
    press(VK_UP); // "About Melodex"
    press(VK_RETURN);
    Ink about = inkOnPage();
    EXPECT_EQ(lineCount(about), 2);
    EXPECT_GE(about.left, 10);
}

// A word too wide for the page would be cut at its right margin, the cut
// letter's ink running into the margin's last column; the address of the
// subscription page is such a word on narrow screens, and reads whole.
class EverySizeHelpScreenTest : public HelpScreenTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    EverySizeHelpScreenTest()
        : HelpScreenTest(GetParam().first, GetParam().second)
    {
    }
};

TEST_P(EverySizeHelpScreenTest, NoWordOfAnyPageIsCutAtTheMargin)
{
    for (int32_t topic = 0; topic < HelpScreen::TOPIC_COUNT; ++topic) {
        // The first press opens topic 0, the initial selection. Escape and Down at the end of each
        // round keep the loop's index and the highlighted topic in step.
        press(VK_RETURN);
        Ink ink = inkOnPage();
        EXPECT_GE(ink.left, 10) << topic;
        // One column stricter than the page itself. At a width of 240 the page's last column is
        // 229, and ink may reach only 228, so a letter cut off at the edge is told apart from a
        // word that fits.
        EXPECT_LT(ink.right, width() - 11) << "topic " << topic << ": a word runs into the margin";
        press(VK_ESCAPE);
        press(VK_DOWN);
    }
}

// The portrait and square sizes give pages of 220 and 300 columns, so the same texts wrap at
// different words.
INSTANTIATE_TEST_SUITE_P(Sizes, EverySizeHelpScreenTest,
                         ::testing::Values(std::pair(240, 320), std::pair(320, 240), std::pair(320, 320)));

class LandscapeHelpScreenTest : public HelpScreenTest {
protected:
    LandscapeHelpScreenTest()
        : HelpScreenTest(320, 240)
    {
    }
};

TEST_F(LandscapeHelpScreenTest, ALongPageFillsThePageDownToTheBar)
{
    press(VK_DOWN);
    press(VK_RETURN);
    Ink ink = inkOnPage();
    EXPECT_GE(ink.left, 10);
    EXPECT_LT(ink.right, width() - 10);
    // Must come before back(), which is undefined on an empty vector.
    ASSERT_FALSE(ink.rows.empty());
    // The text needs more than the page: it goes on to the bar's edge, and the bar stays whole.
    EXPECT_GT(ink.rows.back(), height() - 34 - itemHeight);
    // Samples the bar's top row, the first that text running past the page would paint over.
    for (int32_t x : { 0, width() / 2, width() - 1 })
        EXPECT_EQ(frame().pixel(x, height() - 34), BAR_BLUE);
}

} // namespace
