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

enum MenuItem : int32_t {
    MENU_ID_INFO = 0,
    MENU_DELETE_ID = 1,
    MENU_NEW_ID = 2,
};
constexpr int32_t MENU_ITEMS = 3;
} // namespace

ManageScreen::ManageScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , tagStore(TagStore::onDevice(*appState.device))
    , headerBanner(loadImageResource(instance, IMG_MANAGE_BANNER))
    , listFont(Font::create(FontDescription { .height = 0, .weight = 400, .italic = false, .faceName = {} }))
{
    if (listFont)
        rowTextHeight = listFont->lineHeight();
    layoutList();
    restartScroll();
}

void ManageScreen::activate()
{
    reloadList();
    restartScroll();
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
    appState.softKeyBar->setRightImage(IMG_SOFT_KEY_OPTIONS);
}

void ManageScreen::deactivate()
{
    window.killTimer(SCROLL_PAUSE_TIMER);
    window.killTimer(SCROLL_STEP_TIMER);
    menuOpen = false;
}

void ManageScreen::reloadList()
{
    // Records still shown elsewhere (the results screen) stay alive with
    // their holders; the list only lets go of its own references.
    tagStore.listTags(tags);
    if (tags.empty())
        menuLabels = { u"New ID!" };
    else
        menuLabels = { u"ID Info", u"Delete ID", u"New ID!" };
}

std::vector<std::shared_ptr<TagRecord>> ManageScreen::displayOrder() const
{
    std::vector<std::shared_ptr<TagRecord>> order;
    for (const auto& tag : tags)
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

std::shared_ptr<TagRecord> ManageScreen::selectedTag() const
{
    auto order = displayOrder();
    if (selectedRow < 0 || selectedRow >= int32_t(order.size()))
        return nullptr;
    return order[size_t(selectedRow)];
}

std::u16string ManageScreen::dateText(uint64_t savedTime)
{
    std::time_t seconds = std::time_t(unixSecondsFromFileTime(savedTime));
    std::tm local {};
    localtime_r(&seconds, &local);
    std::string text = std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday);
    return std::u16string(text.begin(), text.end());
}

int32_t ManageScreen::onKey(uint32_t key, intptr_t)
{
    if (menuOpen)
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
        if (--selectedRow < firstVisibleRow)
            --firstVisibleRow;
        restartScroll();
        break;
    case VK_DOWN:
        if (++selectedRow >= firstVisibleRow + visibleRows)
            ++firstVisibleRow;
        restartScroll();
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
        menuOpen = true;
        stopScroll();
        break;
    default:
        break;
    }
    // Up from the first row goes to the last one, with the list scrolled so
    // that the last row is at the bottom (from row 0 when all rows fit).
    if (selectedRow < 0) {
        selectedRow = tagCount() - 1;
        firstVisibleRow = tagCount() - visibleRows;
    } else if (selectedRow >= tagCount()) {
        selectedRow = 0;
        firstVisibleRow = 0;
    }
}

void ManageScreen::menuKey(uint32_t key)
{
    switch (key) {
    case VK_UP:
        --menuSelection;
        break;
    case VK_DOWN:
        ++menuSelection;
        break;
    case VK_RETURN:
    case VK_RIGHT:
        performAction();
        break;
    case VK_LEFT:
    case VK_F1:
    case VK_F2:
        menuOpen = false;
        restartScroll();
        break;
    default:
        // Back included: the menu is closed with Left or a soft key only.
        break;
    }
    if (menuSelection > MENU_ITEMS - 1)
        menuSelection = 0;
    else if (menuSelection < 0)
        menuSelection = MENU_ITEMS - 1;
}

void ManageScreen::performAction()
{
    auto openSelected = [this] {
        std::shared_ptr<TagRecord> tag = selectedTag();
        if (!tag)
            return;
        switchScreen(SCREEN_RESULTS);
        if (appState.currentScreen == SCREEN_RESULTS)
            currentScreen()->setRecord(tag);
        pushScreen(SCREEN_MANAGE);
    };
    if (!menuOpen) {
        openSelected();
        return;
    }
    if (tags.empty()) {
        switchScreen(SCREEN_LISTENING);
        pushScreen(SCREEN_MANAGE);
    } else if (menuSelection == MENU_ID_INFO) {
        openSelected();
    } else if (menuSelection == MENU_DELETE_ID) {
        if (std::shared_ptr<TagRecord> tag = selectedTag()) {
            tagStore.deleteTag(*tag);
            selectedRow = std::max(selectedRow - 1, 0);
            reloadList();
        }
    } else if (menuSelection == MENU_NEW_ID) {
        switchScreen(SCREEN_LISTENING);
        pushScreen(SCREEN_MANAGE);
    }
    menuOpen = false;
}

void ManageScreen::onTimer(uintptr_t timerId, intptr_t)
{
    if (timerId == SCROLL_PAUSE_TIMER) {
        window.killTimer(SCROLL_PAUSE_TIMER);
        window.setTimer(SCROLL_STEP_TIMER, SCROLL_STEP_MS);
    } else if (timerId == SCROLL_STEP_TIMER) {
        scrollOffset += scrollForward ? SCROLL_STEP : -SCROLL_STEP;
        // The step past either end is still drawn; then the text rests and
        // turns back.
        if (scrollOffset > scrollOverflow || scrollOffset < 0) {
            window.killTimer(SCROLL_STEP_TIMER);
            window.setTimer(SCROLL_PAUSE_TIMER, SCROLL_PAUSE_MS);
            scrollForward = !scrollForward;
        }
    }
    appState.mainWindow->redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
}

void ManageScreen::stopScroll()
{
    window.killTimer(SCROLL_PAUSE_TIMER);
    window.killTimer(SCROLL_STEP_TIMER);
    scrollOffset = 0;
}

void ManageScreen::restartScroll()
{
    stopScroll();
    window.setTimer(SCROLL_PAUSE_TIMER, SCROLL_PAUSE_MS);
}

void ManageScreen::layoutList()
{
    Rect client = appState.mainWindow->clientRect();
    int32_t bannerHeight = headerBanner ? headerBanner->height() : 0;
    listRect = { client.left, client.top + bannerHeight, client.right, client.bottom - appState.softKeyBar->height() };
    visibleRows = listRect.height() / (rowTextHeight + 1);
}

void ManageScreen::paint(PaintStruct& paint, const Rect& r)
{
    layoutList();
    DeviceContext& back = appState.backBuffer;
    Rect client = appState.mainWindow->clientRect();
    fillBackground(back, client);
    if (headerBanner)
        blitImage(back, *headerBanner, client.right / 2 - headerBanner->width() / 2, 0);
    appState.softKeyBar->draw(back);

    Rect row { listRect.left, listRect.top, listRect.right, listRect.top + rowTextHeight };
    auto order = displayOrder();
    for (int32_t p = 0; p < int32_t(order.size()); ++p) {
        if (p < firstVisibleRow || p >= firstVisibleRow + visibleRows)
            continue;
        drawRow(*order[size_t(p)], row, p == selectedRow);
        row.top += rowTextHeight + 1;
        row.bottom += rowTextHeight + 1;
    }
    if (menuOpen)
        drawMenu();
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

void ManageScreen::drawRow(const TagRecord& tag, const Rect& row, bool highlighted)
{
    DeviceContext& back = appState.backBuffer;
    back.selectFont(listFont.get());
    back.setTextColor(BLACK);
    if (highlighted) {
        back.fillRect({ row.left, row.top, row.right, row.bottom + 1 }, highlightBrush);
        back.setBkColor(HIGHLIGHT_COLOUR);
    } else {
        back.selectPen(highlightPen);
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
        Rect measured = textRect;
        back.drawText(text, measured, DT_VCENTER | DT_CALCRECT);
        scrollOverflow = measured.width() - textRect.width();
        Rect moved = textRect;
        if (scrollOverflow > 0) {
            moved.left -= scrollOffset;
            moved.right = moved.left + measured.width();
        }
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
    int32_t items = tags.empty() ? 1 : MENU_ITEMS;
    int32_t height = items * (rowTextHeight + 4);
    int32_t bottom = client.bottom - appState.softKeyBar->height();
    menuRect = { client.right - MENU_WIDTH, bottom - height, client.right, bottom };
    back.fillRect({ menuRect.left - 3, menuRect.top - 3, menuRect.right + 1, menuRect.bottom + 1 }, blackBrush);
    back.fillRect(menuRect, whiteBrush);

    int32_t itemHeight = menuRect.height() / items;
    back.selectFont(listFont.get());
    back.setTextColor(BLACK);
    for (int32_t k = 0; k < items && k < int32_t(menuLabels.size()); ++k) {
        Rect item { menuRect.left, menuRect.top + k * itemHeight, menuRect.right, menuRect.top + (k + 1) * itemHeight };
        // With an empty list the single item is always the one chosen.
        bool highlighted = tags.empty() || k == menuSelection;
        if (highlighted)
            back.fillRect(item, highlightBrush);
        back.setBkColor(highlighted ? HIGHLIGHT_COLOUR : WHITE);
        back.drawText(menuLabels[size_t(k)], item, DT_CENTER | DT_VCENTER);
    }
    back.setBkColor(WHITE);
    back.selectFont(nullptr);
}
