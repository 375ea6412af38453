/*
 * Runs help on two levels, a list of topics and a page for the highlighted one. A single flag
 * decides which level the keys act on and paint() draws. The right soft key has to agree with it,
 * Select on the list and nothing on a page, so code that changes the flag while the screen is up
 * also sets the image, and activate() sets it for the list.
 */
#include "HelpScreen.h"

#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Navigation.h"
#include "shell/Version.h"

#include <cstdio>

using namespace platform;

namespace {
// One entry fewer than there are topics: the last topic, About, is composed by aboutText(). A new
// topic goes before it, at the same place here and in TOPIC_TITLES, with TOPIC_COUNT raised.
constexpr int32_t TOPIC_STRINGS[] = { STR_HELP_IDING_A_SONG, STR_HELP_RECOMMENDATIONS, STR_HELP_SUBSCRIPTION };
constexpr int32_t HELP_FONT_HEIGHT = 16;
constexpr int32_t ITEM_PADDING = 4;
constexpr int32_t PAGE_MARGIN = 10;
constexpr Color WHITE = rgb(255, 255, 255);

constexpr const char16_t* TOPIC_TITLES[HelpScreen::TOPIC_COUNT] = {
    u"IDing a Song",
    u"Recommendations and More!",
    u"Subscription",
    u"About Melodex",
};

// The About page: the product and its version, then the platform it was made for.
std::u16string aboutText()
{
    char text[HelpScreen::TEXT_CAPACITY];
    std::snprintf(text, sizeof text, "%s version %s\r\nWindowsMobile", PRODUCT_NAME, PRODUCT_VERSION);
    // Each byte becomes one UTF-16 character, which is right only while the name and version are
    // plain ASCII.
    return std::u16string(text, text + std::char_traits<char>::length(text));
}
} // namespace

HelpScreen::HelpScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , headerBanner(loadImageResource(instance, IMG_HELP_BANNER))
    , helpFont(Font::create({ HELP_FONT_HEIGHT, 400, false, {} }))
{
}

void HelpScreen::activate()
{
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
    appState.softKeyBar->setRightImage(IMG_SOFT_KEY_SELECT);
}

void HelpScreen::deactivate()
{
    // The next visit starts on the list, with the same topic highlighted.
    showingTopic = false;
}

void HelpScreen::showTopic()
{
    showingTopic = true;
    appState.softKeyBar->setRightImage(-1);
}

std::u16string HelpScreen::topicText(int32_t topic) const
{
    if (topic < 0 || topic >= TOPIC_COUNT)
        return {};
    // About is picked out before the table is indexed, as it has no entry there. A string missing
    // from the resources gives an empty page.
    std::u16string text
        = topic == TOPIC_COUNT - 1 ? aboutText() : instance.loadString(TOPIC_STRINGS[topic]).value_or(u"");
    // The capacity counts a terminator, so at most 511 characters remain.
    if (text.size() > size_t(TEXT_CAPACITY - 1))
        text.resize(TEXT_CAPACITY - 1);
    return text;
}

int32_t HelpScreen::onKey(uint32_t key, intptr_t)
{
    bool back = key == VK_ESCAPE || key == VK_LEFT || key == VK_F1;
    // While a page is open, keys other than back change nothing, so the highlight cannot move away
    // from the topic being read.
    if (showingTopic) {
        if (back) {
            showingTopic = false;
            appState.softKeyBar->setRightImage(IMG_SOFT_KEY_SELECT);
        }
    } else if (key == VK_UP) {
        // The highlight wraps round: Up from topic 0 goes to 3, and Down from 3 to 0.
        selectedTopic = selectedTopic == 0 ? TOPIC_COUNT - 1 : selectedTopic - 1;
    } else if (key == VK_DOWN) {
        selectedTopic = selectedTopic == TOPIC_COUNT - 1 ? 0 : selectedTopic + 1;
    } else if (key == VK_RETURN || key == VK_RIGHT || key == VK_F2) {
        showTopic();
    } else if (back) {
        switchScreen(SCREEN_MAIN_MENU);
    }
    appState.mainWindow->redraw(RDW_INVALIDATE | RDW_INTERNALPAINT);
    return 0;
}

void HelpScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    if (headerBanner)
        blitImage(back, *headerBanner, r.right / 2 - headerBanner->width() / 2, 0);
    if (showingTopic)
        drawTopicText(back);
    else
        drawTopicList(back);
    appState.softKeyBar->draw(back);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

void HelpScreen::drawTopicList(DeviceContext& dc)
{
    Rect client = appState.mainWindow->clientRect();
    int32_t bannerHeight = headerBanner ? headerBanner->height() : 0;

    // The text height is measured at every paint, on the image context with the font selected.
    const Font* previous = appState.imageDC.selectFont(helpFont.get());
    Rect measure { 0, 0, client.right, 0 };
    // With DT_CALCRECT the call measures and draws nothing. The height returned, plus the padding,
    // is the height of every row.
    int32_t itemHeight = appState.imageDC.drawText(u"X", measure, DT_CALCRECT | DT_SINGLELINE) + ITEM_PADDING;
    appState.imageDC.selectFont(previous);

    previous = dc.selectFont(helpFont.get());
    for (int32_t k = 0; k < TOPIC_COUNT; ++k) {
        // Rows follow each other without gaps below the banner: with a banner 40 high and rows of
        // 20, topic 2 runs from 80 to 100.
        Rect item { client.left, bannerHeight + k * itemHeight, client.right, bannerHeight + (k + 1) * itemHeight };
        if (k == selectedTopic) {
            dc.fillRect(item, highlightBrush);
            // The colour behind the letters has to match the bar just filled, or the title would
            // stand in a white box.
            dc.setBkColor(highlightColour);
        } else {
            dc.setBkColor(WHITE);
        }
        dc.drawText(TOPIC_TITLES[k], item, DT_CENTER | DT_VCENTER);
    }
    // The back buffer is shared, so colour and font are put back before the soft key bar is drawn
    // on it.
    dc.setBkColor(WHITE);
    dc.selectFont(previous);
}

void HelpScreen::drawTopicText(DeviceContext& dc)
{
    Rect client = appState.mainWindow->clientRect();
    int32_t bannerHeight = headerBanner ? headerBanner->height() : 0;
    // The page stops above the soft key bar, which paint() draws afterwards and which would cover
    // the last lines.
    Rect page { client.left + PAGE_MARGIN, client.top + bannerHeight, client.right - PAGE_MARGIN,
                client.bottom - appState.softKeyBar->height() };
    const Font* previous = dc.selectFont(helpFont.get());
    dc.setBkColor(WHITE);
    // The subscription address is one word wider than a 240-wide page: it
    // is broken where the line is full rather than cut off at the margin.
    dc.drawText(topicText(selectedTopic), page, DT_WORDBREAK | DT_EDITCONTROL);
    dc.selectFont(previous);
}
