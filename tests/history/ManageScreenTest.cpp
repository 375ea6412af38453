/*
 * Drives the saved-songs list with key presses and a simulated clock, then checks its state and
 * its pixels. The fixture starts the application, waits for the main menu and swaps in a list
 * screen whose tags all carry one fixed date, plus recording screens for the two places the list
 * leads to. Tests first write tag files, then enter the list, because it reads the folder on
 * entry. Rows are drawn a second time by the fixture and compared with the frame, so a change to
 * the row layout has to be made in both places.
 */
#include "history/ManageScreen.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "shell/Navigation.h"
#include "support/AppFixture.h"

#include <cstdlib>
#include <ctime>

using namespace platform;
using testing_support::AppFixture;
using testing_support::findDifference;

namespace {

constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color BLACK = rgb(0, 0, 0);
// Serves both as the fill of the highlighted row or menu item and as the one-pixel line above each
// row that is not highlighted, so a pixel test must avoid that line.
constexpr Color HIGHLIGHT = rgb(255, 252, 0);
constexpr int32_t BANNER_HEIGHT = IMG_MANAGE_BANNER_HEIGHT;
constexpr int32_t BAR_HEIGHT = SOFT_KEY_BAR_HEIGHT;
// 2026-12-24 20:00 UTC: the 25th of December ten hours east of Greenwich.
constexpr FileTime CHRISTMAS_EVE_EVENING_UTC = fileTimeFromUnix(1798142400);

// Stands in for the screens the manage screen leads to, and keeps what it is handed.
class RecordingScreen : public MelodexScreen {
public:
    using MelodexScreen::MelodexScreen;
    // The record is shared, not copied, so tests can compare pointers and watch its lifetime.
    void setRecord(std::shared_ptr<TagRecord> r) override { record = std::move(r); }
    std::shared_ptr<TagRecord> record;
};

class ManageScreenTest : public AppFixture {
protected:
    // The display size is fixed at construction, before SetUp starts the application; the
    // short-display tests pass another height.
    explicit ManageScreenTest(int32_t width = 240, int32_t height = 320)
        : AppFixture(width, height)
    {
    }
    void SetUp() override
    {
        // An unset variable and an empty one are different to the C library, hence the optional.
        // The text is copied because setenv may invalidate the pointer from getenv.
        const char* tz = std::getenv("TZ");
        savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        // The sign in a POSIX zone is reversed: -10 means ten hours ahead of UTC. At 20:00 UTC on
        // the 24th the local date is then already the 25th, so a row dated in UTC would show 12/24
        // and fail.
        setenv("TZ", "<+10>-10", 1);
        tzset();
        ASSERT_TRUE(start());
        // Lets the start-up screens run out on the simulated clock; the key presses in enter()
        // count on the main menu being shown.
        advance(3000);
        ASSERT_EQ(screen(), SCREEN_MAIN_MENU);
        // The list can then lead to these screens without running them, and the test can read the
        // record it passed on.
        for (ScreenId id : { SCREEN_RESULTS, SCREEN_LISTENING })
            appState.screens[id] = std::make_unique<RecordingScreen>(melodexModule(), *appState.mainWindow);
        auto manageScreen = std::make_unique<ManageScreen>(melodexModule(), *appState.mainWindow);
        // All tags get the same date, so a correct order in the list can come only from their
        // numbers, and the expected rows need just one date text.
        manageScreen->store().setCreationTimeReader(
            [](const std::filesystem::path&) { return std::optional<FileTime>(CHRISTMAS_EVE_EVENING_UTC); });
        appState.screens[SCREEN_MANAGE] = std::move(manageScreen);
        // The same default font the rows are expected in; expectedRow and the overflow measurement
        // both use it.
        font = Font::create({});
    }
    void TearDown() override
    {
        // The zone belongs to the whole process, so later tests in the same run would inherit it.
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        // Changing the variable alone does not make the C library's zone data follow it.
        tzset();
    }

    // Writes through a store of its own, under exactly the number given and without touching the
    // counter. A list already on screen does not change until it is entered again.
    void saveTag(int32_t number, std::u16string artist, std::u16string title)
    {
        TagRecord record;
        record.tagNumber = number;
        record.artist = std::move(artist);
        record.trackTitle = std::move(title);
        TagStore(dataFolder()).saveTag(record);
    }
    // From the main menu, as the user gets here.
    void enter()
    {
        // One Down moves the main menu's highlight to the list's entry. The menu keeps it there,
        // so a test coming back needs only Return.
        press(VK_DOWN);
        press(VK_RETURN);
        ASSERT_EQ(screen(), SCREEN_MANAGE);
    }
    // The cast holds because SetUp put a ManageScreen in this slot; the slot keeps ownership.
    ManageScreen& manage() { return *static_cast<ManageScreen*>(appState.screens[SCREEN_MANAGE].get()); }
    RecordingScreen& results() { return *static_cast<RecordingScreen*>(appState.screens[SCREEN_RESULTS].get()); }
    // The extra pixel is the line at the top of a row.
    int32_t rowHeight() { return manage().textHeight() + 1; }
    // Counts from the first row drawn on the display, not from the start of the list: with the
    // list scrolled down by one, visible row 0 is list entry 1.
    int32_t rowTop(int32_t visibleRow) { return BANNER_HEIGHT + visibleRow * rowHeight(); }

    // What one row looks like, drawn apart: the date in the first 40 pixels,
    // "artist - title" after them, moved left by offset and cut at the row's end.
    Bitmap expectedRow(std::u16string text, bool highlighted, int32_t offset = 0)
    {
        // The text height comes from the screen under test, while widths and positions are worked
        // out here.
        int32_t w = frame().width(), h = manage().textHeight();
        Bitmap row(w, h + 1, WHITE);
        DeviceContext dc(&row);
        dc.selectFont(font.get());
        if (highlighted) {
            dc.fillRect(row.bounds(), Brush { HIGHLIGHT });
            // The text's own background must match the fill, or it would leave boxes of another
            // colour around the letters.
            dc.setBkColor(HIGHLIGHT);
        } else {
            dc.fillRect({ 0, 0, w, 1 }, Brush { HIGHLIGHT });
        }
        Rect date { 0, 1, 40, h };
        dc.drawText(u"12/25", date, DT_CENTER);
        Rect measured { 41, 1, w, h };
        // With DT_CALCRECT this draws nothing and widens the rectangle to the text's full width,
        // which may exceed the row.
        dc.drawText(text, measured, DT_CALCRECT);
        Rect moved { 41 - offset, 1, 41 - offset + measured.width(), h };
        // Set after the date is drawn, so that text moved left is cut at pixel 41 instead of
        // running over the date column.
        dc.setClipRect(Rect { 41, 1, w, h });
        dc.drawText(text, moved, 0);
        return row;
    }
    void expectRow(int32_t visibleRow, const std::u16string& text, bool highlighted, int32_t offset = 0)
    {
        SCOPED_TRACE(testing::Message() << "row " << visibleRow);
        // Compares the full width of the row, so the date, the line above it and the blank space
        // after the text count too.
        EXPECT_EQ(findDifference(frame(), expectedRow(text, highlighted, offset), 0, rowTop(visibleRow)), std::nullopt);
    }
    void expectNoRow(int32_t visibleRow)
    {
        // Covers the top line as well: an unused row must not even have its separator. The
        // assertion stops at the first wrong pixel rather than reporting thousands.
        for (int32_t y = rowTop(visibleRow); y < rowTop(visibleRow) + rowHeight(); ++y)
            for (int32_t x = 0; x < frame().width(); ++x)
                ASSERT_EQ(frame().pixel(x, y), WHITE) << x << "," << y;
    }
    // Looks at the menu's left border, 240 - 100 - 3 = 137 on the usual display, at the height
    // where the soft key bar begins. The menu grows upwards from there, so the test holds for one
    // item as for three.
    bool menuShown() { return frame().pixel(frame().width() - 100 - 3, frame().height() - BAR_HEIGHT) == BLACK; }

    std::optional<std::string> savedTz;
    std::unique_ptr<Font> font;
};

TEST_F(ManageScreenTest, ListsTheTagsNewestFirstUnderTheBanner)
{
    // Saved out of order, and with a two-digit number: sorted as text, newest first, the list
    // would read 7, 3, 10.
    saveTag(3, u"Third", u"three");
    saveTag(10, u"Tenth", u"ten");
    saveTag(7, u"Seventh", u"seven");
    enter();
    expectRow(0, u"Tenth - ten", true);
    expectRow(1, u"Seventh - seven", false);
    expectRow(2, u"Third - three", false);
    expectNoRow(3);

    auto banner = loadImageResource(melodexModule(), IMG_MANAGE_BANNER);
    auto back = loadImageResource(melodexModule(), IMG_SOFT_KEY_BACK);
    auto options = loadImageResource(melodexModule(), IMG_SOFT_KEY_OPTIONS);
    ASSERT_TRUE(banner && back && options);
    // The banner is centred on the 240-pixel display; the soft key pictures keep ten pixels from
    // either side.
    EXPECT_EQ(findDifference(frame(), *banner, 120 - IMG_MANAGE_BANNER_WIDTH / 2, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *back, 10, 320 - BAR_HEIGHT), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *options, 240 - 10 - IMG_SOFT_KEY_OPTIONS_WIDTH, 320 - BAR_HEIGHT), std::nullopt);
    // Whole rows only: the division drops the strip too low for another row.
    EXPECT_EQ(manage().rowsVisible(), (320 - BANNER_HEIGHT - BAR_HEIGHT) / rowHeight());
}

TEST_F(ManageScreenTest, TagsThatCannotBeShownAreLeftOut)
{
    saveTag(2, u"Two", u"2");
    // Eleven zero bytes are a complete tag with eight empty texts, so these two files can be left
    // out for their names alone. 5.dat has a proper name, but its five bytes cannot hold the eight
    // terminators.
    testing_support::writeFile(dataFolder() / "notes.dat", std::string(11, '\0')); // no tag's name
    testing_support::writeFile(dataFolder() / "5.dat", std::string(5, '\0'));      // cut short
    testing_support::writeFile(dataFolder() / "02.dat", std::string(11, '\0'));    // no tag's name either
    enter();
    EXPECT_EQ(manage().tagCount(), 1) << "only tag 2 loads; the other names are no tag's";
    ASSERT_EQ(manage().displayOrder().size(), 1u);
    expectRow(0, u"Two - 2", true);
    expectNoRow(1);
}

TEST_F(ManageScreenTest, UpAndDownWrapAroundTheList)
{
    for (int32_t n : { 0, 1, 2 })
        saveTag(n, u"A" + std::u16string(1, char16_t(u'0' + n)), u"t");
    enter();
    int32_t rows = manage().rowsVisible();
    // The negative first row below arises only when the three tags leave room to spare.
    ASSERT_GT(rows, 3);
    struct Step {
        uint32_t key;
        int32_t selected;
        int32_t firstVisible;
    };
    // Each step starts where the last one ended. Wrapping up puts the last entry at the bottom:
    // first visible = 2 - rows + 1, which is -5 if eight rows fit. Moving within the visible rows
    // leaves that value alone, and wrapping down sets it to 0.
    const Step steps[] = {
        { VK_UP, 2, 3 - rows }, // all rows fit: the first visible row is negative
        { VK_UP, 1, 3 - rows }, { VK_DOWN, 2, 3 - rows }, { VK_DOWN, 0, 0 }, { VK_DOWN, 1, 0 },
    };
    for (const Step& step : steps) {
        press(step.key);
        EXPECT_EQ(manage().selected(), step.selected);
        EXPECT_EQ(manage().firstVisible(), step.firstVisible);
    }
    // After the first Up: the list is still drawn from its first row, the last one highlighted.
    press(VK_UP);
    // The steps above ended on entry 1, so the first Up reaches entry 0 and this one wraps to
    // entry 2.
    press(VK_UP);
    EXPECT_EQ(manage().firstVisible(), 3 - rows);
    // A negative first row must not push the entries down: A2 still stands directly under the
    // banner.
    expectRow(0, u"A2 - t", false);
    expectRow(2, u"A0 - t", true);
}

TEST_F(ManageScreenTest, BackLeftAndTheLeftSoftKeyGoBack)
{
    enter();
    // Every round begins on the list again, so each key is tried from the same state.
    for (uint32_t key : { VK_ESCAPE, VK_LEFT, VK_F1 }) {
        press(key);
        EXPECT_EQ(screen(), SCREEN_MAIN_MENU) << key;
        press(VK_RETURN); // the main menu's highlight is still on manage
        ASSERT_EQ(screen(), SCREEN_MANAGE);
    }
}

TEST_F(ManageScreenTest, ReturnOpensTheHighlightedTagAndComingBackKeepsTheHighlight)
{
    saveTag(4, u"Four", u"4");
    saveTag(8, u"Eight", u"8");
    enter();
    // The list reads 8, 4, so one Down highlights tag 4.
    press(VK_DOWN);
    press(VK_RETURN);
    ASSERT_EQ(screen(), SCREEN_RESULTS);
    ASSERT_TRUE(results().record);
    EXPECT_EQ(results().record->tagNumber, 4);
    EXPECT_EQ(results().record->artist, u"Four");

    // Back from the results screen: the list is reloaded, the highlight kept.
    saveTag(9, u"Nine", u"9");
    // popScreen takes the previous screen off the stack and names it; switchScreen is what shows
    // it.
    switchScreen(popScreen());
    ASSERT_EQ(screen(), SCREEN_MANAGE);
    // Lets pending drawing finish before pixels are compared.
    pump();
    // The highlight is kept as a position, not as a tag. With tag 9 on top the list reads 9, 8, 4,
    // and position 1 now means tag 8 instead of tag 4.
    EXPECT_EQ(manage().selected(), 1);
    expectRow(0, u"Nine - 9", false);
    expectRow(1, u"Eight - 8", true);
    // Proves that going to the results and back left nothing extra on the stack. The list stays on
    // screen, since popping alone switches nothing, and so receives the next key.
    EXPECT_EQ(popScreen(), SCREEN_MAIN_MENU);

    press(VK_RIGHT); // Right acts as Return
    EXPECT_EQ(results().record->tagNumber, 8);
}

TEST_F(ManageScreenTest, AnOpenedRecordOutlivesTheListAndIsReleasedWithItsLastHolder)
{
    saveTag(1, u"One", u"1");
    enter();
    press(VK_RETURN);
    // A weak pointer does not keep the record alive, so it can show when the last real holder lets
    // go.
    std::weak_ptr<TagRecord> opened = results().record;
    switchScreen(popScreen());
    // The list was rebuilt from the files; the shown record is still whole.
    ASSERT_FALSE(opened.expired());
    EXPECT_EQ(results().record->artist, u"One");
    // Compares pointers: the reloaded list holds a new object for the same tag, not the one handed
    // out earlier.
    EXPECT_NE(results().record, manage().displayOrder()[0]);

    results().record.reset();
    EXPECT_TRUE(opened.expired()) << "nothing else holds the old list's record";
}

TEST_F(ManageScreenTest, TheOptionsMenuOpensWrapsAndCloses)
{
    saveTag(1, u"One", u"1");
    enter();
    press(VK_F2);
    ASSERT_TRUE(manage().isMenuOpen());
    // The order matters, since the tests below choose items by counting key presses: 0 shows the
    // tag, 1 deletes it, 2 starts anew.
    EXPECT_EQ(manage().menuItems(), (std::vector<std::u16string> { u"ID Info", u"Delete ID", u"New ID!" }));
    EXPECT_TRUE(menuShown());
    // Three items of text height + 4 in the lower right corner above the bar,
    // the chosen one highlighted.
    int32_t itemHeight = manage().textHeight() + 4;
    int32_t menuTop = 320 - BAR_HEIGHT - 3 * itemHeight;
    // One pixel into an item is enough to read its fill. The border is three pixels wide: the box
    // starts at 240 - 100 = 140, so 137 is the first black column and 136 is still the list.
    EXPECT_EQ(frame().pixel(140, menuTop + 1), HIGHLIGHT);
    EXPECT_EQ(frame().pixel(140, menuTop + itemHeight + 1), WHITE);
    EXPECT_EQ(frame().pixel(137, menuTop - 3), BLACK);
    EXPECT_EQ(frame().pixel(136, menuTop - 3), WHITE);

    // Each pair is a key and the item chosen after it: Up from 0 wraps to 2, Down wraps back to 0,
    // the next Down gives 1, and Escape changes nothing.
    const std::pair<uint32_t, int32_t> steps[] = { { VK_UP, 2 }, { VK_DOWN, 0 }, { VK_DOWN, 1 }, { VK_ESCAPE, 1 } };
    for (const auto& [key, item] : steps) {
        press(key);
        EXPECT_EQ(manage().menuItem(), item) << key;
    }
    EXPECT_EQ(frame().pixel(140, menuTop + itemHeight + 1), HIGHLIGHT);
    EXPECT_EQ(screen(), SCREEN_MANAGE) << "Back does nothing while the menu is open";
    EXPECT_TRUE(manage().isMenuOpen());
    EXPECT_EQ(manage().selected(), 0) << "the list selection is not touched";

    // Left and both soft keys close the menu without leaving the list; the F2 at the end of a
    // round opens it for the next key.
    for (uint32_t key : { VK_LEFT, VK_F1, VK_F2 }) {
        press(key);
        EXPECT_FALSE(manage().isMenuOpen()) << key;
        EXPECT_FALSE(menuShown());
        EXPECT_EQ(screen(), SCREEN_MANAGE);
        press(VK_F2);
    }
}

TEST_F(ManageScreenTest, TheMenuOpensOrStartsANewIdentification)
{
    saveTag(1, u"One", u"1");
    saveTag(2, u"Two", u"2");
    enter();
    press(VK_F2);
    press(VK_RETURN); // ID Info
    ASSERT_EQ(screen(), SCREEN_RESULTS);
    ASSERT_TRUE(results().record);
    // The highlight starts on the newest tag, so the menu acts on tag 2.
    EXPECT_EQ(results().record->tagNumber, 2);
    switchScreen(popScreen());
    EXPECT_FALSE(manage().isMenuOpen());

    press(VK_F2);
    press(VK_UP); // kept from the last visit: 0, up to New ID!
    press(VK_RETURN);
    EXPECT_EQ(screen(), SCREEN_LISTENING);
    // The list stays on the stack below the new identification, so going back from there leads to
    // it.
    EXPECT_EQ(popScreen(), SCREEN_MANAGE);
}

TEST_F(ManageScreenTest, DeletingMovesTheHighlightUpAndTheLastDeletionEmptiesTheList)
{
    saveTag(1, u"One", u"1");
    saveTag(2, u"Two", u"2");
    saveTag(3, u"Three", u"3");
    saveTag(4, u"Four", u"4");
    enter();
    // The list reads 4, 3, 2, 1; two Downs reach tag 2 at position 2.
    press(VK_DOWN);
    press(VK_DOWN);
    press(VK_F2);
    press(VK_DOWN);
    press(VK_RETURN); // Delete ID on "Two"
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "2.dat"));
    EXPECT_FALSE(manage().isMenuOpen());
    // Position 2 becomes 1, which is tag 3 in the shortened list 4, 3, 1.
    EXPECT_EQ(manage().selected(), 1) << "the next newer tag";
    EXPECT_EQ(manage().tagCount(), 3);
    expectRow(0, u"Four - 4", false);
    expectRow(1, u"Three - 3", true);
    expectRow(2, u"One - 1", false);
    expectNoRow(3);

    // From the top, three deletions take tags 4, 3 and 1 in turn. The highlight cannot move above
    // position 0, so it stays there and meets the next tag each time.
    press(VK_UP);
    for (int32_t i = 0; i < 3; ++i) {
        press(VK_F2);
        press(VK_RETURN); // the menu item stays on Delete ID
    }
    EXPECT_EQ(manage().tagCount(), 0);
    EXPECT_FALSE(manage().isMenuOpen());
    EXPECT_EQ(manage().menuItems(), std::vector<std::u16string> { u"New ID!" });
    expectNoRow(0);
    // A new store counts the files themselves, so the tags are gone from the folder and not just
    // from the screen's list.
    EXPECT_EQ(TagStore(dataFolder()).countTags(), 0);
}

TEST_F(ManageScreenTest, AnEmptyHistoryOffersOnlyANewIdentification)
{
    enter();
    pump();
    // A copy taken once drawing has settled; after each key the whole frame must still equal it.
    Bitmap before = frame();
    for (uint32_t key : { VK_RETURN, VK_UP, VK_DOWN, VK_DOWN, VK_RIGHT }) {
        press(key);
        EXPECT_EQ(screen(), SCREEN_MANAGE) << key;
        EXPECT_EQ(findDifference(frame(), before, 0, 0), std::nullopt) << key;
    }
    press(VK_F2);
    EXPECT_TRUE(menuShown());
    // One item, text height + 4 high, always highlighted.
    int32_t menuTop = 320 - BAR_HEIGHT - (manage().textHeight() + 4);
    EXPECT_EQ(frame().pixel(140, menuTop + 1), HIGHLIGHT);
    EXPECT_EQ(frame().pixel(140, menuTop - 3), BLACK);
    EXPECT_EQ(frame().pixel(140, menuTop - 4), WHITE);
    press(VK_DOWN);
    EXPECT_EQ(frame().pixel(140, menuTop + 1), HIGHLIGHT);
    // With no tag to show or delete, item 0 is New ID! here, whereas in the full menu the same
    // position shows the tag.
    press(VK_RETURN);
    EXPECT_EQ(screen(), SCREEN_LISTENING);
    EXPECT_EQ(popScreen(), SCREEN_MANAGE);
    EXPECT_FALSE(manage().isMenuOpen());
}

TEST_F(ManageScreenTest, DatesAreTheLocalMonthAndDay)
{
    // Six in the morning of the 25th in the fixture's zone, ten hours ahead.
    EXPECT_EQ(ManageScreen::dateText(CHRISTMAS_EVE_EVENING_UTC), u"12/25");
    setenv("TZ", "UTC0", 1);
    // The same moment must now give the UTC date; the zone is read at each call, and TearDown puts
    // the old one back.
    tzset();
    EXPECT_EQ(ManageScreen::dateText(CHRISTMAS_EVE_EVENING_UTC), u"12/24");
    EXPECT_EQ(ManageScreen::dateText(fileTimeFromUnix(1772409600)), u"3/2") << "no leading zeros";
}

TEST_F(ManageScreenTest, AHighlightedRowTooWideForItsBoxScrollsToAndFro)
{
    // An artist whose text overflows its box by a multiple of five pixels, so
    // that one step lands exactly on the end and one more passes it.
    std::u16string artist = u"An artist whose name is far too long for one row";
    // Measures as the screen does, but on its own: the text's natural width less the 240 - 41 =
    // 199 pixels right of the date.
    auto overflowOf = [this](const std::u16string& text) {
        Bitmap scratch(1, 1);
        DeviceContext dc(&scratch);
        dc.selectFont(font.get());
        Rect r { 41, 0, 240, 0 };
        dc.drawText(text, r, DT_CALCRECT);
        return r.width() - (240 - 41);
    };
    while (overflowOf(artist + u" - title") % 5 != 0)
        artist += u"i";
    const std::u16string text = artist + u" - title";
    saveTag(1, artist, u"title");
    enter();
    int32_t overflow = manage().overflow();
    // Both measurements must agree, or the step counts worked out below would be wrong.
    ASSERT_EQ(overflow, overflowOf(text));
    ASSERT_GT(overflow, 5);
    // For example, an overflow of 100 needs 100 / 5 + 1 = 21 steps and ends at 105, five pixels
    // past the end.
    int32_t steps = overflow / 5 + 1; // the step that passes the end is the last

    // The text rests for 2000 ms before it moves, so one millisecond short of that nothing has
    // happened.
    advance(1999);
    EXPECT_EQ(manage().scrolledBy(), 0);
    // The missing millisecond ends the rest, and the first step of five pixels comes 300 ms later.
    advance(1 + 300);
    EXPECT_EQ(manage().scrolledBy(), 5);
    expectRow(0, text, true, 5);
    advance(300 * (steps - 1));
    EXPECT_EQ(manage().scrolledBy(), 5 * steps);
    expectRow(0, text, true, 5 * steps);
    // It rests two seconds at the end, then comes back the same way.
    advance(2000);
    EXPECT_EQ(manage().scrolledBy(), 5 * steps);
    advance(300);
    EXPECT_EQ(manage().scrolledBy(), 5 * steps - 5);
    // One step back has been made already, so this many more pass the beginning by one step: 5 *
    // steps - 5 - 5 * steps = -5.
    advance(300 * steps);
    EXPECT_EQ(manage().scrolledBy(), -5);
    // A rest at this end too, then the first step forward again, from -5 to 0.
    advance(2000 + 300);
    EXPECT_EQ(manage().scrolledBy(), 0);

    // Up or Down starts over from the beginning; leaving stops the timers.
    press(VK_DOWN);
    EXPECT_EQ(manage().scrolledBy(), 0);
    // With a single tag Down wraps to the same row, yet it starts the rest anew and cancels the
    // stepping.
    EXPECT_TRUE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_PAUSE_TIMER));
    EXPECT_FALSE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_STEP_TIMER));
    press(VK_ESCAPE);
    EXPECT_FALSE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_PAUSE_TIMER));
    EXPECT_FALSE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_STEP_TIMER));
}

TEST_F(ManageScreenTest, ARowThatFitsNeverMovesAndTheMenuStopsTheScrolling)
{
    saveTag(1, u"Short", u"one");
    enter();
    // 12 times 700 ms is 8.4 seconds, well past the two-second rest, and the row is compared at
    // every stop on the way.
    for (int32_t i = 0; i < 12; ++i) {
        advance(700);
        expectRow(0, u"Short - one", true);
    }
    press(VK_F2);
    EXPECT_EQ(manage().scrolledBy(), 0);
    EXPECT_FALSE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_PAUSE_TIMER));
    EXPECT_FALSE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_STEP_TIMER));
    press(VK_LEFT);
    // The rest timer runs even for a row that fits; it just does not lead to any movement.
    EXPECT_TRUE(appState.mainWindow->hasTimer(ManageScreen::SCROLL_PAUSE_TIMER));
}

// A display too short for ten rows, so that the list itself scrolls.
class ShortManageScreenTest : public ManageScreenTest {
protected:
    // The 120 pixels less in height all come off the list, because banner and bar keep theirs.
    ShortManageScreenTest()
        : ManageScreenTest(240, 200)
    {
    }
};

TEST_F(ShortManageScreenTest, TheListScrollsWithTheHighlight)
{
    for (int32_t n = 0; n < 10; ++n)
        saveTag(n, u"T" + std::u16string(1, char16_t(u'0' + n)), u"x");
    enter();
    int32_t rows = manage().rowsVisible();
    ASSERT_EQ(rows, (200 - BANNER_HEIGHT - BAR_HEIGHT) / rowHeight());
    // With fewer than nine rows at least two of the ten tags are out of sight.
    ASSERT_LT(rows, 9);

    // The list starts at T9, so entry n is tag 9 - n. The last of these Downs leaves the visible
    // part and moves the list by just one row.
    for (int32_t i = 0; i < rows; ++i)
        press(VK_DOWN);
    EXPECT_EQ(manage().selected(), rows);
    EXPECT_EQ(manage().firstVisible(), 1);
    expectRow(0, u"T8 - x", false);
    // The bottom row shows entry number rows; if six rows fit, that is T3.
    expectRow(rows - 1, u"T" + std::u16string(1, char16_t(u'9' - rows)) + u" - x", true);

    // Up from the first row: the last row, at the bottom.
    for (int32_t i = 0; i < rows + 1; ++i)
        press(VK_UP);
    // As many Ups as rows lead back to entry 0, and the extra one wraps to entry 9. It is shown at
    // the bottom, so the first visible entry is 9 - rows + 1.
    EXPECT_EQ(manage().selected(), 9);
    EXPECT_EQ(manage().firstVisible(), 10 - rows);
    expectRow(rows - 1, u"T0 - x", true);

    // Down from the last row: back to the top.
    press(VK_DOWN);
    EXPECT_EQ(manage().firstVisible(), 0);
    expectRow(0, u"T9 - x", true);
}

TEST_F(ShortManageScreenTest, DeletingTheTopVisibleRowLeavesTheHighlightAboveTheList)
{
    for (int32_t n = 0; n < 10; ++n)
        saveTag(n, u"T" + std::u16string(1, char16_t(u'0' + n)), u"x");
    enter();
    int32_t rows = manage().rowsVisible();
    // These Downs scroll the list by one row; the Ups after them move the highlight within the
    // visible rows and leave the scrolling as it is.
    for (int32_t i = 0; i < rows; ++i)
        press(VK_DOWN);
    for (int32_t i = 0; i < rows - 1; ++i)
        press(VK_UP);
    // On the top visible row, with one row hidden above it.
    ASSERT_EQ(manage().selected(), 1);
    ASSERT_EQ(manage().firstVisible(), 1);
    press(VK_F2);
    press(VK_DOWN);
    press(VK_RETURN);
    // Entry 1 of a list that begins with tag 9 is tag 8.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "8.dat"));
    EXPECT_EQ(manage().selected(), 0);
    // The highlight moves up to entry 0 while the list stays scrolled by one, so the highlighted
    // entry is the hidden one.
    EXPECT_EQ(manage().firstVisible(), 1);
    // Two pixels down avoids the line at the row's top, which has the highlight colour in every
    // ordinary row; the right edge is clear of these short texts.
    for (int32_t r = 0; r < rows; ++r)
        EXPECT_NE(frame().pixel(239, rowTop(r) + 2), HIGHLIGHT) << "no visible row is highlighted: " << r;
    press(VK_DOWN);
    EXPECT_EQ(manage().selected(), 1);
    // The list is now 9, 7, 6 and so on; entry 1 is tag 7, already the top visible row, so the
    // list need not scroll.
    expectRow(0, u"T7 - x", true);
}

} // namespace
