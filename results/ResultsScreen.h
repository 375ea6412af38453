#pragma once

#include "history/TagRecord.h"
#include "platform/Bitmap.h"
#include "platform/Font.h"
#include "shell/MelodexScreen.h"
#include "shell/Ticker.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// The outcome of one identification: the banner, artist and title (a line too
// long for its box scrolls back and forth by itself), the album art and the
// list of links headed "get:", ending with Share ID. Without a record it shows
// the no-match picture instead.
class ResultsScreen : public MelodexScreen {
public:
    static constexpr uintptr_t ARTIST_PAUSE_TIMER = 400;
    static constexpr uintptr_t ARTIST_STEP_TIMER = 401;
    static constexpr uintptr_t TITLE_PAUSE_TIMER = 402;
    static constexpr uintptr_t TITLE_STEP_TIMER = 403;
    // Lines that warn (a song not kept, a message not sent): dark red,
    // readable on white.
    static constexpr platform::Color NOTICE_COLOUR = platform::rgb(176, 0, 0);

    ResultsScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void onTimer(uintptr_t timerId, intptr_t timerData) override;
    void activate() override;
    void deactivate() override;
    // The result to show; none shows the no-match look. Shared with the SMS
    // screen and whoever made the record, so it stays valid while shown. A
    // new record comes without a notice.
    void setRecord(std::shared_ptr<TagRecord> shown) override
    {
        m_record = std::move(shown);
        m_notice.clear();
    }
    // A line about the shown record, below its picture: that the history could
    // not keep it, and why. It stays with the record until the next setRecord.
    void setMessage(std::u16string_view text) override { m_notice = text; }

    // A service text counts when it is not empty and not exactly "null".
    static bool present(const std::string& text) { return !text.empty() && text != "null"; }

private:
    struct Link {
        std::string TagRecord::*field;
        std::unique_ptr<platform::Bitmap> plain;
        std::unique_ptr<platform::Bitmap> highlighted;
    };

    void drawResult(const platform::Rect& r, int32_t y0);
    void drawTextBlock(const platform::Rect& block);
    void drawTickerLine(const std::u16string& text, const platform::Rect& box, Ticker&);
    // Draws the picture with its top-left corner at (x, y); returns where it stands.
    platform::Rect drawAlbumArt(int32_t x, int32_t y);
    void drawNotice(const platform::Rect& box);
    void drawLinkList(int32_t x, int32_t y);
    void actOnSelection();
    std::vector<const Link*> shownLinks() const;
    int32_t itemCount() const { return int32_t(shownLinks().size()) + 1; } // the links and Share ID

    std::shared_ptr<TagRecord> m_record;
    std::u16string m_notice;
    std::unique_ptr<platform::Bitmap> m_successBanner;
    std::unique_ptr<platform::Bitmap> m_headerBanner;
    std::unique_ptr<platform::Bitmap> m_noMatchPicture;
    std::unique_ptr<platform::Bitmap> m_defaultAlbumArt;
    // The tag's own picture for this visit; none while the default is shown.
    std::unique_ptr<platform::Bitmap> m_albumArtBitmap;
    std::unique_ptr<platform::Bitmap> m_linksHeading;
    // Ringtone, Full song, Wallpaper, Recommend: the order of the list.
    std::array<Link, 4> m_links;
    std::unique_ptr<platform::Bitmap> m_shareId;
    std::unique_ptr<platform::Bitmap> m_shareIdHighlighted;
    std::unique_ptr<platform::Font> m_font;
    int32_t m_selectedItem = 0;
    bool m_albumArtLoaded = false;
    Ticker m_artist { m_window, ARTIST_PAUSE_TIMER, ARTIST_STEP_TIMER };
    Ticker m_title { m_window, TITLE_PAUSE_TIMER, TITLE_STEP_TIMER };
};
