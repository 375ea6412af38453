#include "ResultsScreen.h"

#include "history/TagStore.h"
#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

using namespace platform;

namespace {

constexpr int32_t TEXT_BLOCK_HEIGHT = 40;
constexpr int32_t WIDE_LAYOUT_FROM = 241; // client right edge from which the list stands at the right
constexpr Color WHITE = rgb(255, 255, 255);
constexpr int32_t NOTICE_GAP = 5; // between the picture and the notice

} // namespace

ResultsScreen::ResultsScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , m_successBanner(loadImageResource(instance, IMG_SUCCESS_BANNER))
    , m_headerBanner(loadImageResource(instance, IMG_PRODUCT_BANNER))
    , m_noMatchPicture(loadImageResource(instance, IMG_NO_MATCH))
    , m_defaultAlbumArt(loadImageResource(instance, IMG_DEFAULT_ALBUM_ART))
    , m_linksHeading(loadImageResource(instance, IMG_LINKS_HEADING))
    , m_links { {
          { &TagRecord::ringer, loadImageResource(instance, IMG_LINK_RINGTONE),
            loadImageResource(instance, IMG_LINK_RINGTONE_HIGHLIGHTED) },
          { &TagRecord::fullSong, loadImageResource(instance, IMG_LINK_FULL_SONG),
            loadImageResource(instance, IMG_LINK_FULL_SONG_HIGHLIGHTED) },
          { &TagRecord::wallpaper, loadImageResource(instance, IMG_LINK_WALLPAPER),
            loadImageResource(instance, IMG_LINK_WALLPAPER_HIGHLIGHTED) },
          { &TagRecord::recommend, loadImageResource(instance, IMG_LINK_RECOMMEND),
            loadImageResource(instance, IMG_LINK_RECOMMEND_HIGHLIGHTED) },
      } }
    , m_shareId(loadImageResource(instance, IMG_LINK_SHARE_ID))
    , m_shareIdHighlighted(loadImageResource(instance, IMG_LINK_SHARE_ID_HIGHLIGHTED))
    , m_font(Font::create(FontDescription {}))
{
}

void ResultsScreen::activate()
{
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
    appState.softKeyBar->setRightImage(IMG_SOFT_KEY_NEW_ID);
    m_artist.start();
    m_title.start();
}

void ResultsScreen::deactivate()
{
    m_albumArtLoaded = false;
    m_albumArtBitmap.reset();
    // The directions carry over to the next visit; the positions start afresh.
    m_artist.stop();
    m_title.stop();
    m_selectedItem = 0;
}

void ResultsScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    int32_t bannerWidth = m_successBanner ? m_successBanner->width() : 0;
    int32_t y0 = r.top + (m_successBanner ? m_successBanner->height() : 0);
    if (Bitmap* banner = m_record ? m_successBanner.get() : m_headerBanner.get())
        blitImage(back, *banner, r.right / 2 - bannerWidth / 2, 0);
    if (m_record) {
        drawResult(r, y0);
    } else if (m_noMatchPicture) {
        int32_t barTop = r.bottom - appState.softKeyBar->height();
        blitImage(back, *m_noMatchPicture, r.right / 2 - m_noMatchPicture->width() / 2,
                  y0 + ((barTop - y0) / 2 - m_noMatchPicture->height() / 2));
    }
    appState.softKeyBar->draw(back);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

// Narrow screens put the list beside the album art, below the texts; wide
// ones put it in a 100-pixel column at the right, beside the texts.
void ResultsScreen::drawResult(const Rect& r, int32_t y0)
{
    bool wide = r.right >= WIDE_LAYOUT_FROM;
    drawTextBlock({ r.left, y0, wide ? r.right - 105 : r.right, y0 + TEXT_BLOCK_HEIGHT });
    Rect art = drawAlbumArt(r.left + 10, y0 + 45);
    int32_t listLeft = wide ? r.right - 100 : r.left + 133;
    if (wide)
        drawLinkList(listLeft, y0 + 15);
    else
        drawLinkList(listLeft, y0 + 45);
    // In the free room left of the list: beside the picture on wide screens,
    // below it on narrow ones, down to the soft keys.
    int32_t barTop = r.bottom - appState.softKeyBar->height();
    if (!m_notice.empty())
        drawNotice(wide ? Rect { art.right + NOTICE_GAP, art.top, listLeft - NOTICE_GAP, barTop }
                        : Rect { art.left, art.bottom + NOTICE_GAP, listLeft - NOTICE_GAP, barTop });
}

void ResultsScreen::drawNotice(const Rect& box)
{
    DeviceContext& back = appState.backBuffer;
    const Font* previous = back.selectFont(m_font.get());
    Color text = back.setTextColor(NOTICE_COLOUR);
    back.setBkColor(WHITE);
    back.setClipRect(box);
    Rect wrapped = box;
    back.drawText(m_notice, wrapped, DT_WORDBREAK);
    back.setClipRect(std::nullopt);
    back.setTextColor(text);
    back.selectFont(previous);
}

void ResultsScreen::drawTextBlock(const Rect& b)
{
    DeviceContext& back = appState.backBuffer;
    int32_t split = (b.right - b.left) / 5;
    int32_t mid = b.top + (b.bottom - b.top) / 2 - 1;
    int32_t labelRight = b.left + split - 1;
    int32_t valueLeft = b.left + split + 10;
    back.setBkColor(WHITE);
    const Font* previous = back.selectFont(m_font.get());
    drawTickerLine(m_record->artist, { valueLeft, b.top, b.right, mid }, m_artist);
    drawTickerLine(m_record->trackTitle, { valueLeft, mid + 1, b.right, b.bottom }, m_title);
    back.setBkColor(WHITE);
    Rect artistLabel { b.left, b.top, labelRight, mid };
    Rect trackLabel { b.left, mid + 1, labelRight, b.bottom };
    back.drawText(u"Artist:", artistLabel, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    back.drawText(u"Track:", trackLabel, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    back.selectFont(previous);
}

// Measures the text; one wider than its box is drawn moved left by the
// ticker's offset and clipped to the box, one that fits stands still.
void ResultsScreen::drawTickerLine(const std::u16string& text, const Rect& box, Ticker& ticker)
{
    DeviceContext& back = appState.backBuffer;
    Rect measured = box;
    back.drawText(text, measured, DT_CALCRECT);
    ticker.setOverflow((measured.right - measured.left) - (box.right - box.left));
    if (ticker.overflow() > 0) {
        measured.left -= ticker.offset();
        measured.bottom = box.bottom;
        back.setClipRect(box);
        back.drawText(text, measured, DT_VCENTER);
        back.setClipRect(std::nullopt);
    } else {
        Rect fitted = box;
        back.drawText(text, fitted, DT_VCENTER);
    }
}

// The picture comes from the tag's file once per visit, never from the
// downloaded bytes; a missing or broken file shows the default picture.
Rect ResultsScreen::drawAlbumArt(int32_t x, int32_t y)
{
    if (!m_albumArtLoaded) {
        m_albumArtBitmap = loadImageFile(TagStore::onDevice(*appState.device).albumArtPath(*m_record));
        m_albumArtLoaded = true;
    }
    Bitmap* art = m_albumArtBitmap ? m_albumArtBitmap.get() : m_defaultAlbumArt.get();
    if (!art)
        return { x, y, x, y };
    blitImage(appState.backBuffer, *art, x, y);
    return { x, y, x + art->width(), y + art->height() };
}

// The links the record has, in the list's order; Share ID always follows
// them. Drawing, moving the highlight and choosing all go by this one list.
std::vector<const ResultsScreen::Link*> ResultsScreen::shownLinks() const
{
    std::vector<const Link*> shown;
    if (m_record) {
        for (const Link& link : m_links) {
            if (present((*m_record).*link.field))
                shown.push_back(&link);
        }
    }
    return shown;
}

void ResultsScreen::drawLinkList(int32_t x, int32_t y)
{
    DeviceContext& back = appState.backBuffer;
    if (m_linksHeading) {
        blitImage(back, *m_linksHeading, x, y);
        y += m_linksHeading->height();
    }
    int32_t index = 0;
    auto drawItem = [&](Bitmap* plain, Bitmap* highlighted) {
        if (plain && highlighted) {
            blitImage(back, m_selectedItem == index ? *highlighted : *plain, x, y);
            y += plain->height();
        }
        ++index;
    };
    for (const Link* link : shownLinks())
        drawItem(link->plain.get(), link->highlighted.get());
    drawItem(m_shareId.get(), m_shareIdHighlighted.get());
}

int32_t ResultsScreen::onKey(uint32_t key, intptr_t)
{
    switch (key) {
    case VK_UP:
        if (--m_selectedItem < 0)
            m_selectedItem = itemCount() - 1;
        break;
    case VK_DOWN:
        if (++m_selectedItem >= itemCount())
            m_selectedItem = 0;
        break;
    case VK_RETURN:
        actOnSelection();
        break;
    case VK_F1:
    case VK_ESCAPE:
    case VK_LEFT:
    case VK_LBUTTON:
    case VK_LWIN:
        switchScreen(popScreen());
        break;
    case VK_F2:
    case VK_RBUTTON:
    case VK_RWIN:
        switchScreen(SCREEN_LISTENING);
        pushScreen(SCREEN_RESULTS);
        break;
    default:
        break;
    }
    m_window.redraw();
    return 0;
}

// A link opens in the browser over this screen; Share ID hands the record to
// the SMS screen.
void ResultsScreen::actOnSelection()
{
    if (!m_record)
        return;
    std::vector<const Link*> links = shownLinks();
    if (size_t(m_selectedItem) < links.size()) {
        Hopgate(((*m_record).*links[size_t(m_selectedItem)]->field).c_str());
        return;
    }
    std::shared_ptr<TagRecord> shared = m_record;
    switchScreen(SCREEN_SMS);
    if (MelodexScreen* sms = currentScreen(); sms && appState.currentScreen == SCREEN_SMS)
        sms->setRecord(shared);
    pushScreen(SCREEN_RESULTS);
}

void ResultsScreen::onTimer(uintptr_t timerId, intptr_t)
{
    m_artist.onTimer(timerId);
    m_title.onTimer(timerId);
    m_window.redraw();
}
