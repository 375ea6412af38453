/*
 * Shows the saved tags and turns keys into moves of a highlight, menu choices or screen changes.
 * activate loads the records into m_tags; painting and selection both go through displayOrder, so
 * a row number is a position in that order and not an index into m_tags. onKey hands a key to the
 * list or, while m_menuOpen is set, to the menu, and both use performAction for Return and Right.
 * Painting also measures the highlighted text, which tells m_ticker how far it has to scroll.
 */
#include "ManageScreen.h"

#include "platform/Files.h"
#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Navigation.h"

#include <algorithm>
#include <ctime>
#include <string>

using namespace platform;

namespace {
constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color BLACK = rgb(0, 0, 0);

// The values are positions in the three-label form of m_menuLabels, so this order and the one in
// reloadList must change together.
enum MenuItem : int32_t {
    MENU_ID_INFO = 0,
    MENU_DELETE_ID = 1,
    MENU_NEW_ID = 2,
};
constexpr int32_t MENU_ITEMS = 3;
} // namespace

ManageScreen::ManageScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , m_tagStore(TagStore::onDevice(*appState.device))
    , m_headerBanner(loadImageResource(instance, IMG_MANAGE_BANNER))
    , m_listFont(Font::create(FontDescription { .height = 0, .weight = 400, .italic = false, .faceName = {} }))
{
    if (m_listFont)
        m_rowTextHeight = m_listFont->lineHeight();
    // Comes after the font is measured, because the number of visible rows is worked out from
    // m_rowTextHeight.
    layoutList();
    m_ticker.start();
}

void ManageScreen::activate()
{
    reloadList();
    m_ticker.start();
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
    appState.softKeyBar->setRightImage(IMG_SOFT_KEY_OPTIONS);
}

// Closes the menu too, so that the next visit starts on the list. The selected row and the scroll
// position are kept.
void ManageScreen::deactivate()
{
    m_ticker.stop();
    m_menuOpen = false;
}

void ManageScreen::reloadList()
{
    // Records still shown elsewhere (the results screen) stay alive with
    // their holders; the list only lets go of its own references.
    m_tagStore.listTags(m_tags);
    // With nothing saved there is no tag to open or delete, so one label remains; performAction
    // and drawMenu test m_tags.empty() for the same case.
    if (m_tags.empty())
        m_menuLabels = { u"New ID!" };
    else
        m_menuLabels = { u"ID Info", u"Delete ID", u"New ID!" };
}

// Built afresh on each call from m_tags. Tag numbers 3, 7, -1, 7 give rows 7, 3. The sort has to
// come before std::unique, which drops a duplicate only when it stands next to its equal.
std::vector<std::shared_ptr<TagRecord>> ManageScreen::displayOrder() const
{
    std::vector<std::shared_ptr<TagRecord>> order;
    for (const auto& tag : m_tags)
        if (tag->tagNumber >= 0)
            order.push_back(tag);
    // Stable, so that of two records with one number the earlier one stays.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a->tagNumber > b->tagNumber; });
    order.erase(std::unique(order.begin(), order.end(),
                            [](const auto& a, const auto& b) { return a->tagNumber == b->tagNumber; }),
                order.end());
    return order;
}

// Null when the row is outside the list, as it is when the list is empty. The returned pointer
// keeps the record alive even if reloadList clears m_tags meanwhile.
std::shared_ptr<TagRecord> ManageScreen::selectedTag() const
{
    auto order = displayOrder();
    if (m_selectedRow < 0 || m_selectedRow >= int32_t(order.size()))
        return nullptr;
    return order[size_t(m_selectedRow)];
}

std::u16string ManageScreen::dateText(uint64_t savedTime)
{
    std::time_t seconds = std::time_t(unixSecondsFromFileTime(savedTime));
    std::tm local {};
    localtime_r(&seconds, &local);
    // tm_mon counts from 0, so December is 11 and needs the 1 added. The text is plain ASCII,
    // which is why it can be widened character by character below.
    std::string text = std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday);
    return std::u16string(text.begin(), text.end());
}

// The open menu takes all keys. The redraw follows whatever the key did, so a moved highlight, an
// opened menu or a new screen shows at once.
int32_t ManageScreen::onKey(uint32_t key, intptr_t)
{
    if (m_menuOpen)
        menuKey(key);
    else
        listKey(key);
    appState.mainWindow->redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
    return 0;
}

void ManageScreen::listKey(uint32_t key)
{
    switch (key) {
    case VK_UP:
        if (--m_selectedRow < m_firstVisibleRow)
            --m_firstVisibleRow;
        m_ticker.start();
        break;
    case VK_DOWN:
        // The window follows the highlight by one row: with 10 rows visible from row 0, Down from
        // row 9 gives 10 >= 0 + 10, and the first visible row becomes 1. Up does the same at the
        // top edge.
        if (++m_selectedRow >= m_firstVisibleRow + m_visibleRows)
            ++m_firstVisibleRow;
        m_ticker.start();
        break;
    case VK_RETURN:
    case VK_RIGHT:
        performAction();
        break;
    case VK_ESCAPE:
    case VK_LEFT:
    case VK_F1:
        switchScreen(popScreen());
        break;
    case VK_F2:
        m_menuOpen = true;
        // The text stands still while the menu is open; menuKey starts the ticker again when the
        // menu is closed with Left or a soft key.
        m_ticker.stop();
        break;
    default:
        break;
    }
    // Up from the first row goes to the last one, with the list scrolled so
    // that the last row is at the bottom (from row 0 when all rows fit).
    if (m_selectedRow < 0) {
        m_selectedRow = tagCount() - 1;
        m_firstVisibleRow = tagCount() - m_visibleRows;
    } else if (m_selectedRow >= tagCount()) {
        m_selectedRow = 0;
        m_firstVisibleRow = 0;
    }
}

void ManageScreen::menuKey(uint32_t key)
{
    switch (key) {
    case VK_UP:
        --m_menuSelection;
        break;
    case VK_DOWN:
        ++m_menuSelection;
        break;
    case VK_RETURN:
    case VK_RIGHT:
        performAction();
        break;
    case VK_LEFT:
    case VK_F1:
    case VK_F2:
        m_menuOpen = false;
        m_ticker.start();
        break;
    default:
        // Back included: the menu is closed with Left or a soft key only.
        break;
    }
    // Wraps over all three items even when the list is empty and one is shown. That does no harm,
    // as the selection is then ignored by performAction and drawMenu.
    if (m_menuSelection > MENU_ITEMS - 1)
        m_menuSelection = 0;
    else if (m_menuSelection < 0)
        m_menuSelection = MENU_ITEMS - 1;
}

// Carries out Return or Right for both modes: without the menu it opens the highlighted tag, with
// it the chosen item. Any menu choice ends with the menu closed.
void ManageScreen::performAction()
{
    auto openSelected = [this] {
        std::shared_ptr<TagRecord> tag = selectedTag();
        if (!tag)
            return;
        switchScreen(SCREEN_RESULTS);
        // The record is handed over only once the results screen is really the current one;
        // otherwise another screen would receive it.
        if (appState.currentScreen == SCREEN_RESULTS)
            currentScreen()->setRecord(tag);
        pushScreen(SCREEN_MANAGE);
    };
    if (!m_menuOpen) {
        openSelected();
        return;
    }
    // Tested before the selection, because item 0 means New ID here and ID Info when there are
    // tags.
    if (m_tags.empty()) {
        switchScreen(SCREEN_LISTENING);
        pushScreen(SCREEN_MANAGE);
    } else if (m_menuSelection == MENU_ID_INFO) {
        openSelected();
    } else if (m_menuSelection == MENU_DELETE_ID) {
        if (std::shared_ptr<TagRecord> tag = selectedTag()) {
            m_tagStore.deleteTag(*tag);
            // The highlight moves to the row above, or stays on row 0. The local tag pointer keeps
            // the record valid through the reload.
            m_selectedRow = std::max(m_selectedRow - 1, 0);
            reloadList();
        }
    } else if (m_menuSelection == MENU_NEW_ID) {
        switchScreen(SCREEN_LISTENING);
        pushScreen(SCREEN_MANAGE);
    }
    m_menuOpen = false;
}

void ManageScreen::onTimer(uintptr_t timerId, intptr_t)
{
    m_ticker.onTimer(timerId);
    appState.mainWindow->redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

// Places the list between the banner and the soft key bar. Painting calls it again each time, so
// the list follows the window's size, and listKey scrolls by the m_visibleRows it leaves behind.
void ManageScreen::layoutList()
{
    Rect client = appState.mainWindow->clientRect();
    int32_t bannerHeight = m_headerBanner ? m_headerBanner->height() : 0;
    m_listRect
        = { client.left, client.top + bannerHeight, client.right, client.bottom - appState.softKeyBar->height() };
    // Each row takes one pixel more than its text: a list 200 high with text 15 high holds 200 /
    // 16 = 12 whole rows.
    m_visibleRows = m_listRect.height() / (m_rowTextHeight + 1);
}

void ManageScreen::paint(PaintStruct& paint, const Rect& r)
{
    layoutList();
    DeviceContext& back = appState.backBuffer;
    Rect client = appState.mainWindow->clientRect();
    fillBackground(back, client);
    if (m_headerBanner)
        blitImage(back, *m_headerBanner, client.right / 2 - m_headerBanner->width() / 2, 0);
    appState.softKeyBar->draw(back);

    Rect row { m_listRect.left, m_listRect.top, m_listRect.right, m_listRect.top + m_rowTextHeight };
    auto order = displayOrder();
    for (int32_t p = 0; p < int32_t(order.size()); ++p) {
        // Rows outside the window are skipped without moving the rectangle, so the first visible
        // one lands at the top of the list.
        if (p < m_firstVisibleRow || p >= m_firstVisibleRow + m_visibleRows)
            continue;
        drawRow(*order[size_t(p)], row, p == m_selectedRow);
        row.top += m_rowTextHeight + 1;
        row.bottom += m_rowTextHeight + 1;
    }
    if (m_menuOpen)
        drawMenu();
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

void ManageScreen::drawRow(const TagRecord& tag, const Rect& row, bool highlighted)
{
    DeviceContext& back = appState.backBuffer;
    back.selectFont(m_listFont.get());
    back.setTextColor(BLACK);
    if (highlighted) {
        // One pixel taller than the row, to cover the gap before the next one.
        back.fillRect({ row.left, row.top, row.right, row.bottom + 1 }, m_highlightBrush);
        back.setBkColor(HIGHLIGHT_COLOUR);
    } else {
        back.selectPen(m_highlightPen);
        back.moveTo(row.left, row.top);
        back.lineTo(row.right + 1, row.top);
        back.setBkColor(WHITE);
    }

    Rect dateRect { row.left, row.top + 1, row.left + DATE_WIDTH, row.bottom };
    back.drawText(dateText(tag.savedTime), dateRect, DT_CENTER | DT_VCENTER);

    std::u16string text = (tag.artist + u" - " + tag.trackTitle).substr(0, ROW_TEXT_CAPACITY);
    Rect textRect { row.left + DATE_WIDTH + 1, row.top + 1, row.right, row.bottom };
    if (!highlighted) {
        back.drawText(text, textRect, DT_VCENTER);
    } else {
        // DT_CALCRECT makes drawText measure into the rectangle and draw nothing. A text 300 wide
        // in a space of 200 has an overflow of 100; a negative result means that it fits.
        Rect measured = textRect;
        back.drawText(text, measured, DT_VCENTER | DT_CALCRECT);
        m_ticker.setOverflow(measured.width() - textRect.width());
        Rect moved = textRect;
        if (m_ticker.overflow() > 0) {
            // With the text space from 41 to 241, a measured width of 300 and an offset of 30, the
            // text is drawn from 11 to 311. The right edge moves as well, so that the end of the
            // text is not cut off.
            moved.left -= m_ticker.offset();
            moved.right = moved.left + measured.width();
        }
        // Keeps the shifted text out of the date column. The clip is lifted right after, or it
        // would also cut the rows and the menu drawn later.
        back.setClipRect(textRect);
        back.drawText(text, moved, DT_VCENTER);
        back.setClipRect(std::nullopt);
    }
    back.setBkColor(WHITE);
    back.selectFont(nullptr);
}

void ManageScreen::drawMenu()
{
    DeviceContext& back = appState.backBuffer;
    Rect client = appState.mainWindow->clientRect();
    int32_t items = m_tags.empty() ? 1 : MENU_ITEMS;
    // The menu grows upwards from the soft key bar: three items with text 15 high need 3 * 19 = 57
    // pixels.
    int32_t height = items * (m_rowTextHeight + 4);
    int32_t bottom = client.bottom - appState.softKeyBar->height();
    m_menuRect = { client.right - MENU_WIDTH, bottom - height, client.right, bottom };
    // The white rectangle drawn over this black one leaves a border, three pixels wide at the left
    // and top and one at the right and bottom.
    back.fillRect({ m_menuRect.left - 3, m_menuRect.top - 3, m_menuRect.right + 1, m_menuRect.bottom + 1 },
                  m_blackBrush);
    back.fillRect(m_menuRect, m_whiteBrush);

    int32_t itemHeight = m_menuRect.height() / items;
    back.selectFont(m_listFont.get());
    back.setTextColor(BLACK);
    for (int32_t k = 0; k < items && k < int32_t(m_menuLabels.size()); ++k) {
        Rect item { m_menuRect.left, m_menuRect.top + k * itemHeight, m_menuRect.right,
                    m_menuRect.top + (k + 1) * itemHeight };
        // With an empty list the single item is always the one chosen.
        bool highlighted = m_tags.empty() || k == m_menuSelection;
        if (highlighted)
            back.fillRect(item, m_highlightBrush);
        back.setBkColor(highlighted ? HIGHLIGHT_COLOUR : WHITE);
        back.drawText(m_menuLabels[size_t(k)], item, DT_CENTER | DT_VCENTER);
    }
    back.setBkColor(WHITE);
    back.selectFont(nullptr);
}
