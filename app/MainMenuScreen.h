#pragma once

#include "platform/Bitmap.h"
#include "shell/MelodexScreen.h"

#include <array>
#include <memory>

// Four items drawn as pictures: identify a song, manage IDs, help, exit.
// The highlighted item is kept between visits.
class MainMenuScreen : public MelodexScreen {
public:
    static constexpr int32_t ITEM_COUNT = 4;

    MainMenuScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;

    void chooseItem();
    int32_t selected() const { return m_selectedItem; }

private:
    std::unique_ptr<platform::Bitmap> m_banner;
    std::array<std::unique_ptr<platform::Bitmap>, ITEM_COUNT> m_items;
    std::unique_ptr<platform::Bitmap> m_badge;
    std::array<std::unique_ptr<platform::Bitmap>, ITEM_COUNT> m_highlightedItems;
    int32_t m_selectedItem = 0;
};
