// Every picture the programs load exists as a GIF of exactly the size its
// screen lays out, opaque, and with the look its role needs.
#include "platform/Images.h"
#include "ResourceFiles.h"
#include "resources/ResourceIds.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using platform::Bitmap;
using platform::Color;
using platform::rgb;
using resources_test::readBytes;
using resources_test::resourcesDir;

namespace {

constexpr Color BAR = rgb(0, 119, 192);
constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color BLACK = rgb(0, 0, 0);
constexpr Color BAR_DARK = rgb(0, 70, 120);

fs::path gifPath(int id)
{
    return resourcesDir() / "melodex" / "images" / (std::to_string(id) + ".gif");
}

// How the file is laid out. The program draws the first frame only and
// ignores transparency, so every picture must be one opaque frame that
// covers its whole canvas.
struct Layout {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool transparent = false;
};

std::optional<Layout> layoutOf(int id)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(gifPath(id).c_str(), &error);
    if (!gif)
        return std::nullopt;
    std::optional<Layout> result;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const GifImageDesc& frame = gif->SavedImages[0].ImageDesc;
        GraphicsControlBlock control {};
        bool transparent
            = DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK && control.TransparentColor != NO_TRANSPARENT_COLOR;
        result = Layout { gif->SWidth, gif->SHeight, frame.Left, frame.Top, frame.Width, frame.Height, transparent };
    }
    DGifCloseFile(gif, &error);
    return result;
}

// The picture as the program sees it: the file read by the program's own GIF loader.
std::unique_ptr<Bitmap> decode(int id)
{
    std::vector<std::uint8_t> bytes = readBytes(gifPath(id));
    return platform::decodeGif(bytes);
}

int distance(Color a, Color b)
{
    return std::abs(platform::redOf(a) - platform::redOf(b)) + std::abs(platform::greenOf(a) - platform::greenOf(b))
        + std::abs(platform::blueOf(a) - platform::blueOf(b));
}

} // namespace

TEST(Images, EachDecodesOpaqueAtItsSize)
{
    for (const PictureResource& expected : MELODEX_PICTURES) {
        SCOPED_TRACE(std::string(expected.name) + ", GIF " + std::to_string(expected.id));
        std::optional<Layout> layout = layoutOf(expected.id);
        ASSERT_TRUE(layout) << "missing or not a readable GIF";
        EXPECT_EQ(layout->screenWidth, expected.width);
        EXPECT_EQ(layout->screenHeight, expected.height);
        EXPECT_EQ(layout->left, 0);
        EXPECT_EQ(layout->top, 0);
        EXPECT_EQ(layout->width, expected.width);
        EXPECT_EQ(layout->height, expected.height);
        EXPECT_FALSE(layout->transparent);
        std::unique_ptr<Bitmap> picture = decode(expected.id);
        ASSERT_TRUE(picture) << "the program cannot load it";
        EXPECT_EQ(picture->width(), expected.width);
        EXPECT_EQ(picture->height(), expected.height);
    }
}

TEST(Images, FolderHoldsOnlyTheKnownPictures)
{
    std::set<std::string> known, present;
    for (const PictureResource& picture : MELODEX_PICTURES)
        known.insert(std::to_string(picture.id) + ".gif");
    for (const auto& entry : fs::directory_iterator(resourcesDir() / "melodex" / "images"))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, known);
}

// The bar is drawn as tall as its labels, and the display takes clicks on it by that height.
TEST(Images, SoftKeyLabelsAreAsTallAsTheBar)
{
    int labels = 0;
    for (const PictureResource& picture : MELODEX_PICTURES)
        if (std::string_view(picture.name).starts_with("IMG_SOFT_KEY_")) {
            EXPECT_EQ(picture.height, SOFT_KEY_BAR_HEIGHT) << picture.name;
            ++labels;
        }
    EXPECT_EQ(labels, 7);
}

// Labels are copied without transparency onto the bar, banners join the bar's
// colour, and link items show their state at the edge: the corners tell.
TEST(Images, CornersMatchTheRole)
{
    struct Case {
        std::vector<int> ids;
        Color corner;
        bool bottomToo; // banners end in a darker rule, so only their top is the bar colour
    };
    const Case cases[] = {
        { { IMG_SOFT_KEY_BACK, IMG_SOFT_KEY_NEW_ID, IMG_SOFT_KEY_OPTIONS, IMG_SOFT_KEY_SELECT, IMG_SOFT_KEY_SHARE_ID,
            IMG_SOFT_KEY_OK, IMG_SOFT_KEY_EXIT },
          BAR,
          true },
        { { IMG_PRODUCT_BANNER, IMG_MANAGE_BANNER, IMG_SUCCESS_BANNER, IMG_HELP_BANNER }, BAR, false },
        { { IMG_LINK_FULL_SONG_HIGHLIGHTED, IMG_LINK_RECOMMEND_HIGHLIGHTED, IMG_LINK_RINGTONE_HIGHLIGHTED,
            IMG_LINK_SHARE_ID_HIGHLIGHTED, IMG_LINK_WALLPAPER_HIGHLIGHTED },
          BLACK,
          true },
        { { IMG_LINK_FULL_SONG, IMG_LINKS_HEADING, IMG_LINK_RECOMMEND, IMG_LINK_RINGTONE, IMG_LINK_SHARE_ID,
            IMG_LINK_WALLPAPER, IMG_MENU_ID_SONG, IMG_MENU_MANAGE_IDS, IMG_MENU_HELP, IMG_MENU_EXIT,
            IMG_MENU_ID_SONG_HIGHLIGHTED, IMG_MENU_MANAGE_IDS_HIGHLIGHTED, IMG_MENU_HELP_HIGHLIGHTED,
            IMG_MENU_EXIT_HIGHLIGHTED, IMG_ENTRY_FRAME },
          WHITE,
          true },
    };
    for (const Case& c : cases)
        for (int id : c.ids) {
            SCOPED_TRACE("GIF " + std::to_string(id));
            std::unique_ptr<Bitmap> d = decode(id);
            ASSERT_TRUE(d);
            int right = d->width() - 1, bottom = d->height() - 1;
            EXPECT_EQ(d->pixel(0, 0), c.corner);
            EXPECT_EQ(d->pixel(right, 0), c.corner);
            if (c.bottomToo) {
                EXPECT_EQ(d->pixel(0, bottom), c.corner);
                EXPECT_EQ(d->pixel(right, bottom), c.corner);
            }
        }
}

// Screens centre the 320-wide banners, so a 240-wide screen shows only their
// middle 240 columns: the wording (and the emblem) must lie there whole. The
// columns either side hold the bar alone: its colour over its darker rule.
TEST(Images, EveryBannerKeepsItsWordingInTheMiddle240Columns)
{
    for (int id : { IMG_PRODUCT_BANNER, IMG_MANAGE_BANNER, IMG_SUCCESS_BANNER, IMG_HELP_BANNER }) {
        SCOPED_TRACE("GIF " + std::to_string(id));
        std::unique_ptr<Bitmap> d = decode(id);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->width(), 320);
        int rule = d->height() - 2, inkInTheMiddle = 0;
        for (int y = 0; y < d->height(); ++y)
            for (int x = 0; x < d->width(); ++x) {
                Color bar = y < rule ? BAR : BAR_DARK;
                bool middle = x >= 40 && x < 280;
                if (!middle)
                    ASSERT_EQ(d->pixel(x, y), bar) << "wording or emblem at column " << x << ", row " << y;
                else if (distance(d->pixel(x, y), WHITE) < 60)
                    ++inkInTheMiddle;
            }
        EXPECT_GT(inkInTheMiddle, 200) << "the emblem and the wording, in white";
    }
}

// The listening and analyzing screens scroll these strips and draw them twice
// side by side, so the pattern must carry on across the join.
TEST(Images, WaveStripContinuesAcrossTheJoin)
{
    std::unique_ptr<Bitmap> d = decode(IMG_WAVE_STRIP);
    ASSERT_TRUE(d);
    // The height of the wave's line in each column: the centre of its bar-coloured pixels.
    std::vector<double> line;
    for (int x = 0; x < d->width(); ++x) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < d->height(); ++y)
            if (distance(d->pixel(x, y), BAR) < 60) {
                sum += y;
                ++count;
            }
        ASSERT_GT(count, 0) << "the line breaks at column " << x;
        line.push_back(sum / count);
    }
    int last = d->width() - 1;
    double join = std::abs(line[0] - line[last]);
    double around = std::max(std::abs(line[last] - line[last - 1]), std::abs(line[1] - line[0]));
    EXPECT_LE(join, around + 1.5) << "the line jumps where the strip repeats";
}

TEST(Images, EqualiserStripKeepsItsSpacingAcrossTheJoin)
{
    std::unique_ptr<Bitmap> d = decode(IMG_EQUALISER_STRIP);
    ASSERT_TRUE(d);
    auto blank = [&](int x) {
        for (int y = 0; y < d->height(); ++y)
            if (d->pixel(x, y) != WHITE)
                return false;
        return true;
    };
    // Lengths of the runs of blank columns, the run across the join counted once.
    std::vector<int> gaps;
    int run = 0;
    for (int x = 0; x < d->width(); ++x) {
        if (blank(x)) {
            ++run;
        } else if (run > 0) {
            gaps.push_back(run);
            run = 0;
        }
    }
    ASSERT_GE(gaps.size(), 2u);
    int acrossJoin = run + (blank(0) ? gaps.front() : 0);
    if (blank(0))
        gaps.erase(gaps.begin());
    for (int gap : gaps)
        EXPECT_EQ(gap, gaps.front());
    EXPECT_EQ(acrossJoin, gaps.front());
}
