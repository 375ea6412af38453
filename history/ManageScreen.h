#pragma once

#include "TagRecord.h"
#include "TagStore.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "shell/MelodexScreen.h"
#include "shell/Ticker.h"

#include <memory>
#include <string>
#include <vector>

// The saved tags as a list, newest first: date, artist and title on each row.
// Up and Down move the highlight (wrapping), Return opens the highlighted tag
// in the results screen, the right soft key opens a menu to open, delete or
// start a new identification, and the text of the highlighted row scrolls
// sideways when it is wider than its row. The list is reloaded on every visit.
class ManageScreen : public MelodexScreen {
public:
    static constexpr uintptr_t SCROLL_PAUSE_TIMER = 300;
    static constexpr uintptr_t SCROLL_STEP_TIMER = 301;
    static constexpr int32_t DATE_WIDTH = 40;
    static constexpr int32_t MENU_WIDTH = 100;
    static constexpr size_t ROW_TEXT_CAPACITY = 511; // characters
    static constexpr platform::Color HIGHLIGHT_COLOUR = platform::rgb(255, 252, 0);

    ManageScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void onTimer(uintptr_t timerId, intptr_t timerData) override;
    void activate() override;
    void deactivate() override;

    // The history list in display order: largest tag number first, negative
    // numbers left out, each number once.
    std::vector<std::shared_ptr<TagRecord>> displayOrder() const;
    // The month and day of a saved time in local time, as "12/25".
    static std::u16string dateText(uint64_t savedTime);

    TagStore& store() { return m_tagStore; }
    int32_t tagCount() const { return int32_t(m_tags.size()); }
    int32_t selected() const { return m_selectedRow; }
    int32_t firstVisible() const { return m_firstVisibleRow; }
    int32_t rowsVisible() const { return m_visibleRows; }
    int32_t textHeight() const { return m_rowTextHeight; }
    bool isMenuOpen() const { return m_menuOpen; }
    int32_t menuItem() const { return m_menuSelection; }
    const std::vector<std::u16string>& menuItems() const { return m_menuLabels; }
    int32_t scrolledBy() const { return m_ticker.offset(); }
    int32_t overflow() const { return m_ticker.overflow(); }

private:
    void reloadList();
    void listKey(uint32_t key);
    void menuKey(uint32_t key);
    void performAction();
    std::shared_ptr<TagRecord> selectedTag() const;
    void layoutList();
    void drawRow(const TagRecord&, const platform::Rect& row, bool highlighted);
    void drawMenu();

    TagStore m_tagStore;
    std::vector<std::shared_ptr<TagRecord>> m_tags; // in the folder's order
    std::unique_ptr<platform::Bitmap> m_headerBanner;
    std::unique_ptr<platform::Font> m_listFont;
    int32_t m_rowTextHeight = platform::DEFAULT_FONT_HEIGHT;
    platform::Pen m_highlightPen { HIGHLIGHT_COLOUR };
    platform::Brush m_highlightBrush { HIGHLIGHT_COLOUR };
    platform::Brush m_whiteBrush { platform::rgb(255, 255, 255) };
    platform::Brush m_blackBrush { platform::rgb(0, 0, 0) };
    int32_t m_selectedRow = 0;
    int32_t m_firstVisibleRow = 0;
    int32_t m_visibleRows = 0;
    bool m_menuOpen = false;
    int32_t m_menuSelection = 0;
    std::vector<std::u16string> m_menuLabels;
    // The highlighted row's text, when wider than its row.
    Ticker m_ticker { m_window, SCROLL_PAUSE_TIMER, SCROLL_STEP_TIMER };
    platform::Rect m_listRect;
    platform::Rect m_menuRect;
};
