#include "ResultsTestSupport.h"
#include "exchange/AnalyzingScreen.h"
#include "history/TagStore.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"
#include "support/TestPictures.h"

#include <cstdlib>

using namespace platform;
using namespace testing_support;

namespace {

constexpr Color WHITE = rgb(255, 255, 255);

std::unique_ptr<Bitmap> picture(int32_t id)
{
    return loadImageResource(melodexModule(), id);
}

struct Item {
    int32_t plain;
    int32_t highlighted;
};
constexpr Item RINGTONE { IMG_LINK_RINGTONE, IMG_LINK_RINGTONE_HIGHLIGHTED };
constexpr Item FULL_SONG { IMG_LINK_FULL_SONG, IMG_LINK_FULL_SONG_HIGHLIGHTED };
constexpr Item WALLPAPER { IMG_LINK_WALLPAPER, IMG_LINK_WALLPAPER_HIGHLIGHTED };
constexpr Item RECOMMEND { IMG_LINK_RECOMMEND, IMG_LINK_RECOMMEND_HIGHLIGHTED };
constexpr Item SHARE_ID { IMG_LINK_SHARE_ID, IMG_LINK_SHARE_ID_HIGHLIGHTED };

class ResultsScreenTest : public ResultsFixture {
protected:
    explicit ResultsScreenTest(int32_t width = 240, int32_t height = 320)
        : ResultsFixture(width, height)
    {
    }

    // The list at (x, y): the heading, then exactly these items, the one at
    // index highlighted, and nothing below them.
    void expectList(int32_t x, int32_t y, const std::vector<Item>& items, size_t highlighted)
    {
        EXPECT_EQ(findDifference(frame(), *picture(IMG_LINKS_HEADING), x, y), std::nullopt);
        y += IMG_LINKS_HEADING_HEIGHT;
        for (size_t i = 0; i < items.size(); ++i) {
            auto plain = picture(items[i].plain);
            auto shown = picture(i == highlighted ? items[i].highlighted : items[i].plain);
            EXPECT_EQ(findDifference(frame(), *shown, x, y), std::nullopt) << "item " << i;
            y += plain->height();
        }
        EXPECT_EQ(findDifference(frame(), Bitmap(87, 20, WHITE), x, y), std::nullopt) << "nothing after the list";
    }

    // The box holds exactly the text, wrapped, in the screen's font and dark
    // red, and the whole text fits in it.
    void expectNotice(const Rect& box, std::u16string_view text)
    {
        Bitmap reference(frame().width(), frame().height(), WHITE);
        DeviceContext dc(&reference);
        auto font = Font::create(FontDescription {});
        dc.selectFont(font.get());
        dc.setTextColor(rgb(176, 0, 0));
        Rect measured = box;
        dc.drawText(text, measured, DT_WORDBREAK | DT_CALCRECT);
        EXPECT_LE(measured.bottom, box.bottom) << "the whole notice is seen";
        dc.setClipRect(box);
        Rect drawn = box;
        dc.drawText(text, drawn, DT_WORDBREAK);
        bool inked = false;
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = box.left; x < box.right; ++x) {
                inked = inked || reference.pixel(x, y) != WHITE;
                if (frame().pixel(x, y) != reference.pixel(x, y)) {
                    ADD_FAILURE() << "the notice differs at " << x << "," << y;
                    return;
                }
            }
        EXPECT_EQ(inked, !text.empty());
    }
    // Every way a save can fail, as the user is told it.
    static std::vector<std::u16string_view> notices()
    {
        std::vector<std::u16string_view> texts;
        for (TagStoreResult result : { TAG_DATA_NOT_WRITTEN, TAG_ALBUM_ART_NOT_WRITTEN, TAG_DISK_FULL,
                                       TAG_FOLDER_NOT_WRITABLE, TAG_NO_FOLDER, TAG_NO_NUMBER })
            texts.push_back(AnalyzingScreen::notKeptMessage(result));
        return texts;
    }
    // A song with every link, so that the list is as long as it gets.
    static std::shared_ptr<TagRecord> songWithEveryLink()
    {
        auto record = song();
        record->ringer = "http://t";
        record->fullSong = "http://f";
        record->wallpaper = "http://w";
        record->recommend = "http://r";
        return record;
    }
};

TEST_F(ResultsScreenTest, TheListShowsPresentLinksInOrderAndTheHighlightWraps)
{
    struct Case {
        const char* name;
        std::string ringer, fullSong, wallpaper, recommend;
        std::vector<Item> items;
    };
    const Case cases[] = {
        { "no links", "", "", "", "", { SHARE_ID } },
        { "wallpaper and recommend", "", "", "http://w", "http://r", { WALLPAPER, RECOMMEND, SHARE_ID } },
        { "all links",
          "http://t",
          "http://f",
          "http://w",
          "http://r",
          { RINGTONE, FULL_SONG, WALLPAPER, RECOMMEND, SHARE_ID } },
        // Only the exact lowercase "null" stands for a missing link.
        { "null spellings", "NULL", " null", "null", "", { RINGTONE, FULL_SONG, SHARE_ID } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = song();
        record->ringer = c.ringer;
        record->fullSong = c.fullSong;
        record->wallpaper = c.wallpaper;
        record->recommend = c.recommend;
        showResults(record);
        size_t last = c.items.size() - 1;
        expectList(133, 91, c.items, 0);
        press(VK_UP);
        expectList(133, 91, c.items, last);
        press(VK_DOWN);
        expectList(133, 91, c.items, 0);
        for (size_t i = 0; i < last; ++i)
            press(VK_DOWN);
        expectList(133, 91, c.items, last);
        press(VK_DOWN);
        expectList(133, 91, c.items, 0);
        leave();
    }
}

TEST_F(ResultsScreenTest, TheActionKeyOpensTheSelectedLinkInTheBrowser)
{
    auto all = song();
    all->ringer = "http://ring.example/1";
    all->fullSong = "http://song.example/2";
    all->wallpaper = "http://wall.example/3";
    all->recommend = "http://rec.example/4?a=1&b=2";
    auto two = song();
    two->wallpaper = "http://wall.example/3";
    two->recommend = "http://rec.example/4?a=1&b=2";
    const std::tuple<std::shared_ptr<TagRecord>, int, std::string> cases[] = {
        { all, 0, all->ringer },    { all, 1, all->fullSong },  { all, 2, all->wallpaper },
        { all, 3, all->recommend }, { two, 0, two->wallpaper }, { two, 1, two->recommend },
    };
    for (const auto& [record, index, url] : cases) {
        showResults(record);
        for (int i = 0; i < index; ++i)
            press(VK_DOWN);
        press(VK_RETURN);
        ASSERT_FALSE(device.shell->urls.empty());
        EXPECT_EQ(device.shell->urls.back(), url);
        EXPECT_EQ(screen(), SCREEN_RESULTS) << "the browser comes up over the results";
        leave();
    }
    EXPECT_EQ(device.shell->urls.size(), std::size(cases));
    EXPECT_NE(log().find("Hopgate: successfully called ShellExecuteEx\r\n"), std::string::npos);
}

TEST_F(ResultsScreenTest, ShareIdOpensTheSmsScreenWithTheRecordAndBackReturns)
{
    auto record = song();
    record->recommend = "http://rec.example";
    pushScreen(SCREEN_MAIN_MENU); // as the main menu leaves it before a new identification
    showResults(record);
    press(VK_DOWN);
    press(VK_RETURN);
    EXPECT_EQ(screen(), SCREEN_SMS);
    EXPECT_TRUE(device.shell->urls.empty());
    for (uint32_t digit : { 5, 5, 5, 1, 2, 3, 4, 5, 6, 7 })
        press(VK_0 + digit);
    press(VK_F2);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].text, u"I just heard Song by Band");

    // The send came straight back; the results' own entry is still on the
    // stack, so a first Back stays here and a second one leaves.
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    expectList(133, 91, { RECOMMEND, SHARE_ID }, 0);
    press(VK_F1);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    press(VK_F1);
    EXPECT_EQ(screen(), SCREEN_MAIN_MENU);
}

TEST_F(ResultsScreenTest, BackKeysPopAndNewIdKeysPushTheResults)
{
    for (uint32_t key :
         { uint32_t(VK_F1), uint32_t(VK_ESCAPE), uint32_t(VK_LEFT), uint32_t(VK_LBUTTON), uint32_t(VK_LWIN) }) {
        pushScreen(SCREEN_MAIN_MENU);
        showResults(song());
        press(key);
        EXPECT_EQ(screen(), SCREEN_MAIN_MENU) << key;
    }
    for (uint32_t key : { uint32_t(VK_F2), uint32_t(VK_RBUTTON), uint32_t(VK_RWIN) }) {
        showResults(song());
        press(key);
        EXPECT_EQ(popScreen(), SCREEN_RESULTS) << key;
        leave();
    }
    showResults(song());
    for (uint32_t key : { uint32_t(VK_RIGHT), uint32_t(VK_BACK), uint32_t(VK_0) }) {
        press(key);
        EXPECT_EQ(screen(), SCREEN_RESULTS) << key;
    }
    press(VK_ESCAPE);
    EXPECT_EQ(screen(), SCREEN_RESULTS) << "Back with an empty stack stays";
}

TEST_F(ResultsScreenTest, WithoutARecordTheNoMatchPictureShowsAndNothingCanBeChosen)
{
    showResults(nullptr);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_PRODUCT_BANNER), -40, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_NO_MATCH), 0, 106), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_SOFT_KEY_BACK), 10, 286), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_SOFT_KEY_NEW_ID), 240 - 10 - IMG_SOFT_KEY_NEW_ID_WIDTH, 286),
              std::nullopt);
    for (uint32_t key : { VK_UP, VK_DOWN, VK_RETURN })
        press(key);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    EXPECT_TRUE(device.shell->urls.empty());
}

TEST_F(ResultsScreenTest, AlbumArtComesFromTheTagsFileOnEveryVisit)
{
    auto defaultArt = picture(IMG_DEFAULT_ALBUM_ART);
    auto record = song();
    std::filesystem::path jpg = dataFolder() / "7.jpg";

    showResults(record);
    EXPECT_EQ(findDifference(frame(), *defaultArt, 10, 91), std::nullopt) << "no file";
    leave();

    const std::string broken[] = { "", "not a picture", std::string(jpegBytes(quarters(60, 40)).size() / 2, '\xFF') };
    for (const std::string& bytes : broken) {
        writeFile(jpg, bytes);
        showResults(record);
        EXPECT_EQ(findDifference(frame(), *defaultArt, 10, 91), std::nullopt) << bytes.size() << " bytes";
        leave();
    }
    auto cut = jpegBytes(quarters(60, 40));
    writeFile(jpg, std::string(cut.begin(), cut.begin() + long(cut.size()) - 20));
    showResults(record);
    EXPECT_EQ(findDifference(frame(), *defaultArt, 10, 91), std::nullopt) << "a truncated JPEG";
    leave();

    // A good picture, at its own size; replaced between visits, the next visit shows the new one.
    auto good = jpegBytes(quarters(60, 40));
    writeFile(jpg, std::string(good.begin(), good.end()));
    showResults(record);
    auto isRed = [](Color c) { return redOf(c) > 200 && greenOf(c) < 60 && blueOf(c) < 60; };
    EXPECT_TRUE(isRed(frame().pixel(12, 93)));
    EXPECT_EQ(frame().pixel(10 + 60 + 2, 91 + 2), WHITE) << "drawn at its own size, not the default's";
    leave();
    auto png = pngBytes(quarters(30, 30));
    writeFile(jpg, std::string(png.begin(), png.end()));
    showResults(record);
    EXPECT_TRUE(isRed(frame().pixel(12, 93)));
    EXPECT_EQ(frame().pixel(10 + 30 + 2, 91 + 2), WHITE);
}

// The whole way from a saved tag: the manage screen opens it here, the
// picture saved with it shows, and once its .jpg is gone the default does.
TEST_F(ResultsScreenTest, AStoredTagOpenedFromTheHistoryShowsItsSavedPicture)
{
    auto record = song();
    auto bytes = jpegBytes(quarters(60, 40));
    TagStore store = TagStore::onDevice(*device);
    record->tagNumber = store.nextTagNumber();
    record->albumArtData = bytes.data();
    record->albumArtLength = uint32_t(bytes.size());
    ASSERT_EQ(store.saveTag(*record), TAG_OK);

    auto openFromHistory = [&] {
        switchScreen(SCREEN_MANAGE);
        pump();
        press(VK_RETURN);
        ASSERT_EQ(screen(), SCREEN_RESULTS);
    };
    openFromHistory();
    EXPECT_GT(redOf(frame().pixel(12, 93)), 200);
    EXPECT_EQ(frame().pixel(10 + 60 + 2, 91 + 2), WHITE);
    press(VK_F1);
    EXPECT_EQ(screen(), SCREEN_MANAGE) << "Back returns to the history";

    std::filesystem::remove(store.albumArtPath(*record));
    openFromHistory();
    EXPECT_EQ(findDifference(frame(), *picture(IMG_DEFAULT_ALBUM_ART), 10, 91), std::nullopt);
}

// The text block's artist line: its box on a 240-wide screen.
constexpr Rect ARTIST_BOX { 58, 46, 240, 65 };
constexpr Rect TITLE_BOX { 58, 66, 240, 86 };

// A text whose width exceeds the artist box by 10 to 14 pixels in the
// screen's font, so a run ends at 15 as for a 12-pixel overflow.
std::u16string textWiderThanTheBox()
{
    auto font = Font::create(FontDescription {});
    Bitmap scratch(320, 40);
    DeviceContext dc(&scratch);
    dc.selectFont(font.get());
    auto overflow = [&](const std::u16string& text) {
        Rect r = ARTIST_BOX;
        dc.drawText(text, r, DT_CALCRECT);
        return r.width() - ARTIST_BOX.width();
    };
    std::u16string text = u"Quixotic Jazz Vibraphone Workshop Band Of Dreams";
    while (overflow(text) > 14)
        text.pop_back();
    while (overflow(text) < 10)
        text += u'.';
    return overflow(text) <= 14 ? text : u"";
}

// The column shift that maps the reference line onto the frame's line inside
// the box: the ticker's offset. 999 when no shift or more than one fits.
int32_t shiftOf(const Bitmap& frame, const Bitmap& reference, const Rect& box)
{
    std::vector<int32_t> fits;
    for (int32_t s = -10; s <= 20; ++s) {
        bool fit = true;
        for (int32_t y = box.top; y < box.bottom && fit; ++y)
            for (int32_t x = box.left; x < box.right && fit; ++x)
                if (x + s >= box.left && x + s < box.right)
                    fit = frame.pixel(x, y) == reference.pixel(x + s, y);
        if (fit)
            fits.push_back(s);
    }
    return fits.size() == 1 ? fits[0] : 999;
}

TEST_F(ResultsScreenTest, ALineTooWideScrollsBackAndForthOnTheClock)
{
    auto record = song();
    record->artist = textWiderThanTheBox();
    ASSERT_FALSE(record->artist.empty());
    showResults(record);
    Bitmap reference = frame();
    // Each step after the last: ms to wait, then the offset the line stands at.
    const std::pair<uint64_t, int32_t> timeline[] = {
        { 1999, 0 }, { 301, 5 }, { 300, 10 }, { 300, 15 },  { 1999, 15 }, { 301, 10 },
        { 300, 5 },  { 300, 0 }, { 300, -5 }, { 1999, -5 }, { 301, 0 },   { 300, 5 },
    };
    uint64_t elapsed = 0;
    for (const auto& [wait, offset] : timeline) {
        advance(wait);
        elapsed += wait;
        EXPECT_EQ(shiftOf(frame(), reference, ARTIST_BOX), offset) << "at " << elapsed << " ms";
        EXPECT_EQ(findDifference(frame(), reference, 0, 0).value_or(std::pair(0, 0)).second < TITLE_BOX.top, true)
            << "the title, which fits, never moves";
    }
    // Leaving and coming back starts the line at 0 again, moving the way it
    // was going when it left.
    leave();
    showResults(record);
    EXPECT_EQ(shiftOf(frame(), reference, ARTIST_BOX), 0);
    advance(2300);
    EXPECT_EQ(shiftOf(frame(), reference, ARTIST_BOX), 5);
}

class WideResultsScreenTest : public ResultsScreenTest {
protected:
    WideResultsScreenTest()
        : ResultsScreenTest(320, 240)
    {
    }
};

TEST_F(WideResultsScreenTest, ASongNotKeptSaysSoBesideItsPicture)
{
    for (std::u16string_view text : notices()) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
        auto record = song();
        record->ringer = "http://t";
        showResults(record);
        currentScreen()->setMessage(text);
        appState.mainWindow->redraw();
        pump();
        EXPECT_EQ(findDifference(frame(), *picture(IMG_DEFAULT_ALBUM_ART), 10, 91), std::nullopt);
        expectList(220, 61, { RINGTONE, SHARE_ID }, 0);
        expectNotice({ 103, 91, 215, 206 }, text);
        leave();
    }
}

TEST_F(WideResultsScreenTest, TheListStandsInAColumnAtTheRightBesideTheTexts)
{
    auto record = song();
    record->artist = u"An Artist Whose Name Is Far Too Long For The Narrow Text Block";
    record->ringer = "http://t";
    showResults(record);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_SUCCESS_BANNER), 0, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_DEFAULT_ALBUM_ART), 10, 91), std::nullopt);
    expectList(220, 61, { RINGTONE, SHARE_ID }, 0);
    // The text block ends 105 pixels from the right edge: the long artist
    // line is cut there.
    EXPECT_EQ(findDifference(frame(), Bitmap(5, 40, WHITE), 215, 46), std::nullopt);
    bool ink = false;
    for (int32_t x = 150; x < 215; ++x)
        for (int32_t y = 46; y < 66; ++y)
            ink = ink || frame().pixel(x, y) != WHITE;
    EXPECT_TRUE(ink);
}

// A song the history could not keep is shown all the same, with a line below
// its picture that says so; the rest of the screen is as ever.
TEST_F(ResultsScreenTest, ASongNotKeptSaysSoBelowItsPicture)
{
    auto record = songWithEveryLink();
    for (std::u16string_view text : notices()) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
        showResults(record);
        currentScreen()->setMessage(text);
        appState.mainWindow->redraw();
        pump();
        EXPECT_EQ(findDifference(frame(), *picture(IMG_SUCCESS_BANNER), -40, 0), std::nullopt);
        EXPECT_EQ(findDifference(frame(), *picture(IMG_DEFAULT_ALBUM_ART), 10, 91), std::nullopt);
        expectList(133, 91, { RINGTONE, FULL_SONG, WALLPAPER, RECOMMEND, SHARE_ID }, 0);
        expectNotice({ 10, 184, 128, 286 }, text);
        // It stays with the song across visits (Back from the SMS screen)...
        leave();
        switchScreen(SCREEN_RESULTS);
        pump();
        expectNotice({ 10, 184, 128, 286 }, text);
        leave();
    }
    // ... and goes with it: another song comes without one.
    showResults(song());
    expectNotice({ 10, 184, 128, 286 }, u"");
}

TEST_F(ResultsScreenTest, NarrowLayoutPutsTheListBesideTheArtBelowTheTexts)
{
    auto record = song();
    record->ringer = "http://t";
    showResults(record);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_SUCCESS_BANNER), -40, 0), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *picture(IMG_DEFAULT_ALBUM_ART), 10, 91), std::nullopt);
    expectList(133, 91, { RINGTONE, SHARE_ID }, 0);
}

} // namespace
