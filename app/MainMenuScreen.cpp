/*
 * Draws the main menu and turns key releases into a moved highlight or a change of screen. The
 * constructor loads the pictures once; paint composes a frame in the shared back buffer and copies
 * it to the window. onKey changes m_selectedItem and asks for a repaint, and chooseItem acts on
 * that same index.
 */
#include "MainMenuScreen.h"

#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Navigation.h"

using namespace platform;

namespace {
// The position in this table is the item's number, which paint compares with m_selectedItem. A new
// item needs ITEM_COUNT, both tables and the cases of chooseItem changed together.
constexpr int32_t ITEMS[] = { IMG_MENU_ID_SONG, IMG_MENU_MANAGE_IDS, IMG_MENU_HELP, IMG_MENU_EXIT };
constexpr int32_t HIGHLIGHTED_ITEMS[] = { IMG_MENU_ID_SONG_HIGHLIGHTED, IMG_MENU_MANAGE_IDS_HIGHLIGHTED,
                                          IMG_MENU_HELP_HIGHLIGHTED, IMG_MENU_EXIT_HIGHLIGHTED };

// A picture that did not load counts as 0 wide, so the layout goes on without it.
int32_t widthOf(const std::unique_ptr<Bitmap>& b)
{
    return b ? b->width() : 0;
}
int32_t heightOf(const std::unique_ptr<Bitmap>& b)
{
    return b ? b->height() : 0;
}
} // namespace

MainMenuScreen::MainMenuScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
{
    m_banner = loadImageResource(instance, IMG_PRODUCT_BANNER);
    for (int32_t i = 0; i < ITEM_COUNT; ++i)
        m_items[size_t(i)] = loadImageResource(instance, ITEMS[i]);
    m_badge = loadImageResource(instance, IMG_LOGO_BADGE);
    for (int32_t i = 0; i < ITEM_COUNT; ++i)
        m_highlightedItems[size_t(i)] = loadImageResource(instance, HIGHLIGHTED_ITEMS[i]);
}

void MainMenuScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    Rect c = appState.mainWindow->clientRect();
    fillBackground(back, c);

    int32_t bannerHeight = heightOf(m_banner);
    if (m_banner)
        blitImage(back, *m_banner, c.right / 2 - m_banner->width() / 2, 0);

    // The block of four items is centred in the space below the banner.
    int32_t w = widthOf(m_items[0]), h = heightOf(m_items[0]);
    int32_t x = c.right / 2 - w / 2;
    // With a client height of 320, a banner of 40 and items of 30, this is 40 + 140 - 60 = 120:
    // the items fill 120 to 240, with 80 free on both sides. The first item's size stands for all
    // four.
    int32_t y0 = bannerHeight + (c.bottom - bannerHeight) / 2 - (4 * h) / 2;
    for (int32_t i = 0; i < ITEM_COUNT; ++i) {
        auto& image = i == m_selectedItem ? m_highlightedItems[size_t(i)] : m_items[size_t(i)];
        if (image)
            blitImage(back, *image, x, y0 + i * h);
    }
    if (m_badge)
        blitImage(back, *m_badge, c.right - m_badge->width(), c.bottom - m_badge->height());

    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

int32_t MainMenuScreen::onKey(uint32_t key, intptr_t)
{
    switch (key) {
    case VK_RETURN:
    case VK_RIGHT:
        chooseItem();
        break;
    case VK_ESCAPE:
        // Hidden, not ended: the next activation shows the menu as it was.
        m_window.showWindow(SW_HIDE);
        break;
    case VK_UP:
        --m_selectedItem;
        break;
    case VK_DOWN:
        ++m_selectedItem;
        break;
    // Any other key leaves the highlight alone and skips the repaint.
    default:
        return 1;
    }
    // The highlight wraps: Up from item 0 gives -1 and lands on 3, Down from 3 gives 4 and lands
    // on 0.
    if (m_selectedItem < 0)
        m_selectedItem = ITEM_COUNT - 1;
    if (m_selectedItem > ITEM_COUNT - 1)
        m_selectedItem = 0;
    appState.mainWindow->redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
    return 0;
}

void MainMenuScreen::chooseItem()
{
    switch (m_selectedItem) {
    case 0:
        switchScreen(SCREEN_LISTENING);
        break;
    case 1:
        switchScreen(SCREEN_MANAGE);
        break;
    case 2:
        switchScreen(SCREEN_HELP);
        break;
    case 3:
        appState.device->postQuitMessage(0);
        break;
    }
    // Going back from the chosen screen returns here.
    pushScreen(SCREEN_MAIN_MENU);
}
