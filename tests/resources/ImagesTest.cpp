// Every picture the programs load exists as a GIF of exactly the size its
// screen lays out, opaque, and with the look its role needs.
#include "ResourceFiles.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using resources_test::resourcesDir;

namespace {

struct Size {
    int id, width, height;
};

const Size PICTURES[] = {
    { 110, 240, 160 }, { 113, 320, 46 }, { 114, 165, 35 }, { 115, 165, 35 },  { 116, 165, 35 },  { 117, 165, 35 },
    { 118, 240, 150 }, { 120, 320, 63 }, { 122, 320, 63 }, { 124, 240, 120 }, { 125, 220, 100 }, { 127, 88, 88 },
    { 128, 87, 22 },   { 129, 87, 22 },  { 130, 87, 22 },  { 131, 87, 21 },   { 132, 87, 21 },   { 133, 87, 22 },
    { 134, 87, 22 },   { 135, 87, 23 },  { 136, 87, 23 },  { 137, 87, 22 },   { 138, 87, 22 },   { 139, 320, 46 },
    { 142, 156, 63 },  { 143, 140, 30 }, { 144, 320, 46 }, { 145, 320, 46 },  { 161, 46, 34 },   { 162, 64, 34 },
    { 163, 64, 34 },   { 164, 54, 34 },  { 165, 73, 34 },  { 166, 37, 34 },   { 167, 38, 34 },   { 171, 165, 35 },
    { 172, 165, 35 },  { 173, 165, 35 }, { 174, 165, 35 }, { 175, 73, 51 },   { 176, 172, 45 },  { 177, 60, 23 },
    { 178, 202, 41 },
};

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
    for (const Size& expected : PICTURES) {
        SCOPED_TRACE("GIF " + std::to_string(expected.id));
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
    for (const Size& picture : PICTURES)
        known.insert(std::to_string(picture.id) + ".gif");
    for (const auto& entry : fs::directory_iterator(resourcesDir() / "melodex" / "images"))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, known);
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
        { { 161, 162, 163, 164, 165, 166, 167 }, BAR, true },
        { { 113, 139, 144, 145 }, BAR, false },
        { { 129, 132, 134, 136, 138 }, BLACK, true },
        { { 128, 130, 131, 133, 135, 137, 114, 115, 116, 117, 171, 172, 173, 174, 143 }, WHITE, true },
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
    std::optional<Decoded> d = decode(120);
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
    std::optional<Decoded> d = decode(122);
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
