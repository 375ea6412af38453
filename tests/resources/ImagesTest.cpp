// Every picture the programs load exists as a GIF of exactly the size its
// screen lays out, opaque, and with the look its role needs.
#include "ResourceFiles.h"
#include "resources/ResourceIds.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using resources_test::resourcesDir;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb BAR { 0, 119, 192 };
constexpr Rgb WHITE { 255, 255, 255 };
constexpr Rgb BLACK { 0, 0, 0 };

struct Decoded {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool transparent = false;
    std::vector<Rgb> pixels; // of the first frame

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

fs::path gifPath(int id)
{
    return resourcesDir() / "melodex" / "images" / (std::to_string(id) + ".gif");
}

std::optional<Decoded> decode(int id)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(gifPath(id).c_str(), &error);
    if (!gif)
        return std::nullopt;
    std::optional<Decoded> result;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& frame = gif->SavedImages[0];
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock control {};
        Decoded d;
        d.screenWidth = gif->SWidth;
        d.screenHeight = gif->SHeight;
        d.left = frame.ImageDesc.Left;
        d.top = frame.ImageDesc.Top;
        d.width = frame.ImageDesc.Width;
        d.height = frame.ImageDesc.Height;
        d.transparent
            = DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK && control.TransparentColor != NO_TRANSPARENT_COLOR;
        for (int i = 0; map && i < d.width * d.height; ++i) {
            const GifColorType& c = map->Colors[std::min(int(frame.RasterBits[i]), map->ColorCount - 1)];
            d.pixels.push_back({ c.Red, c.Green, c.Blue });
        }
        if (map)
            result = std::move(d);
    }
    DGifCloseFile(gif, &error);
    return result;
}

int distance(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

} // namespace

TEST(Images, EachDecodesOpaqueAtItsSize)
{
    for (const PictureResource& expected : MELODEX_PICTURES) {
        SCOPED_TRACE(std::string(expected.name) + ", GIF " + std::to_string(expected.id));
        std::optional<Decoded> d = decode(expected.id);
        ASSERT_TRUE(d) << "missing or not a readable GIF";
        EXPECT_EQ(d->screenWidth, expected.width);
        EXPECT_EQ(d->screenHeight, expected.height);
        EXPECT_EQ(d->left, 0);
        EXPECT_EQ(d->top, 0);
        EXPECT_EQ(d->width, expected.width);
        EXPECT_EQ(d->height, expected.height);
        EXPECT_FALSE(d->transparent);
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
        Rgb corner;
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
            std::optional<Decoded> d = decode(id);
            ASSERT_TRUE(d);
            int right = d->width - 1, bottom = d->height - 1;
            EXPECT_EQ(d->at(0, 0), c.corner);
            EXPECT_EQ(d->at(right, 0), c.corner);
            if (c.bottomToo) {
                EXPECT_EQ(d->at(0, bottom), c.corner);
                EXPECT_EQ(d->at(right, bottom), c.corner);
            }
        }
}

// The listening and analyzing screens scroll these strips and draw them twice
// side by side, so the pattern must carry on across the join.
TEST(Images, WaveStripContinuesAcrossTheJoin)
{
    std::optional<Decoded> d = decode(IMG_WAVE_STRIP);
    ASSERT_TRUE(d);
    // The height of the wave's line in each column: the centre of its bar-coloured pixels.
    std::vector<double> line;
    for (int x = 0; x < d->width; ++x) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < d->height; ++y)
            if (distance(d->at(x, y), BAR) < 60) {
                sum += y;
                ++count;
            }
        ASSERT_GT(count, 0) << "the line breaks at column " << x;
        line.push_back(sum / count);
    }
    int last = d->width - 1;
    double join = std::abs(line[0] - line[last]);
    double around = std::max(std::abs(line[last] - line[last - 1]), std::abs(line[1] - line[0]));
    EXPECT_LE(join, around + 1.5) << "the line jumps where the strip repeats";
}

TEST(Images, EqualiserStripKeepsItsSpacingAcrossTheJoin)
{
    std::optional<Decoded> d = decode(IMG_EQUALISER_STRIP);
    ASSERT_TRUE(d);
    auto blank = [&](int x) {
        for (int y = 0; y < d->height; ++y)
            if (d->at(x, y) != WHITE)
                return false;
        return true;
    };
    // Lengths of the runs of blank columns, the run across the join counted once.
    std::vector<int> gaps;
    int run = 0;
    for (int x = 0; x < d->width; ++x) {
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
