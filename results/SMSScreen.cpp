#include "SMSScreen.h"

#include "ResultsScreen.h"
#include "platform/Images.h"
#include "resources/ResourceIds.h"
#include "shell/AppState.h"
#include "shell/Helpers.h"
#include "shell/Navigation.h"

using namespace platform;

namespace {

constexpr char16_t PROMPT[] = u"Enter a number to send the\r\nsong details and a link to\r\nmore information:";
constexpr size_t PREFIX_LENGTH = 2; // "+1"
constexpr int32_t NARROW_LOGO_HEIGHT = 62;

// The digits in three groups (3-3-4), each drawn only once typing reached it:
// where it starts in the number, how long it is, its box's left and right
// from the field's left.
struct DigitGroup {
    size_t first;
    size_t length;
    int32_t left;
    int32_t right;
};
// The send results that are logged: the message data refused, the modem's and
// the network's refusals, the way to the modem failing, and one status that
// is no success either. Other results pass silently.
constexpr std::pair<SmsResult, SmsResult> LOGGED_RESULTS[] = {
    { SMS_E_TOOMUCHDATA, SMS_E_INVALIDDATA },
    { SMS_E_MODEM, SMS_E_MODEM + 0x0F },
    { SMS_E_TRANSPORT, SMS_E_TRANSPORT + 0x0D },
    { 0x02000003, 0x02000003 },
};

constexpr DigitGroup DIGIT_GROUPS[] = { { 2, 3, 0, 30 }, { 5, 3, 40, 70 }, { 8, 4, 80, 125 } };

constexpr char16_t TRY_AGAIN[] = u"\r\nPress ShareID! to try again.";
// The prompt's box ends here, above the number's frame, when it holds a failure.
constexpr int32_t NOT_SENT_BOTTOM = 92; // below the banner

// Why a message was not sent, in the user's words, by the results that say so.
constexpr struct {
    SmsResult first;
    SmsResult last;
    const char16_t* text;
} NOT_SENT_REASONS[] = {
    { SMS_E_TOOMUCHDATA, SMS_E_INVALIDDATA, u"Message not sent: the number or the text cannot be sent." },
    { SMS_E_UNAVAILABLE, SMS_E_UNAVAILABLE, u"Message not sent: there is no way to send text messages here." },
    { SMS_E_NO_NETWORK, SMS_E_NO_NETWORK, u"Message not sent: there is no mobile network." },
    { SMS_E_SIM, SMS_E_SIM, u"Message not sent: there is no usable SIM card." },
    { SMS_E_NETWORK, SMS_E_NETWORK, u"Message not sent: the network refused it." },
    { SMS_E_TIMEOUT, SMS_E_TIMEOUT, u"Message not sent: the modem did not answer in time." },
    { SMS_E_MODEM, SMS_E_MODEM + 0xFF, u"Message not sent: the modem refused it." },
    { SMS_E_SPOOL, SMS_E_SPOOL, u"Message not sent: it could not be put in the outgoing folder." },
    { SMS_E_TRANSPORT, SMS_E_TRANSPORT + 0xFF, u"Message not sent: the modem could not be reached." },
};

} // namespace

SMSScreen::SMSScreen(const Module& instance, Window& window)
    : MelodexScreen(instance, window)
    , m_headerBanner(loadImageResource(instance, IMG_PRODUCT_BANNER))
    , m_logo(loadImageResource(instance, IMG_SHARE_LOGO))
    , m_entryFrame(loadImageResource(instance, IMG_ENTRY_FRAME))
    , m_font(Font::create(FontDescription {}))
{
}

void SMSScreen::activate()
{
    m_notSent = {};
    appState.softKeyBar->setLeftImage(IMG_SOFT_KEY_BACK);
    appState.softKeyBar->setRightImage(IMG_SOFT_KEY_SHARE_ID);
}

void SMSScreen::paint(PaintStruct& paint, const Rect& r)
{
    DeviceContext& back = appState.backBuffer;
    fillBackground(back, r);
    int32_t bannerHeight = m_headerBanner ? m_headerBanner->height() : 0;
    if (m_headerBanner)
        blitImage(back, *m_headerBanner, r.right / 2 - m_headerBanner->width() / 2, 0);
    const Font* previous = back.selectFont(m_font.get());
    Rect prompt { r.left + 30, r.top + bannerHeight + 20, r.left + 230, r.top + bannerHeight + 120 };
    if (m_notSent.empty()) {
        back.drawText(PROMPT, prompt, 0);
    } else {
        prompt.bottom = r.top + bannerHeight + NOT_SENT_BOTTOM;
        Color text = back.setTextColor(ResultsScreen::NOTICE_COLOUR);
        back.setClipRect(prompt);
        back.drawText(std::u16string(m_notSent) + TRY_AGAIN, prompt, DT_WORDBREAK);
        back.setClipRect(std::nullopt);
        back.setTextColor(text);
    }
    drawNumber(r, bannerHeight);
    back.selectFont(previous);
    int32_t barTop = r.bottom - appState.softKeyBar->height();
    if (m_logo)
        blitImage(back, *m_logo, r.right - m_logo->width(),
                  r.right > 240 ? barTop - m_logo->height() : barTop - NARROW_LOGO_HEIGHT);
    appState.softKeyBar->draw(back);
    paint.dc.bitBlt(0, 0, r.right - r.left, r.bottom - r.top, back, 0, 0);
}

// The typed digits inside the entry frame; the "+1" is never shown.
void SMSScreen::drawNumber(const Rect& r, int32_t bannerHeight)
{
    DeviceContext& back = appState.backBuffer;
    int32_t top = r.top + bannerHeight + 100;
    int32_t left = r.left + (r.right > 240 ? 35 : 65);
    int32_t bottom = r.bottom - appState.softKeyBar->height();
    if (m_entryFrame)
        blitImage(back, *m_entryFrame, left - 15, top - 5);
    for (const DigitGroup& group : DIGIT_GROUPS) {
        if (group.first > PREFIX_LENGTH && m_phoneNumber.size() <= group.first)
            continue;
        std::u16string_view digits
            = std::u16string_view(m_phoneNumber).substr(std::min(group.first, m_phoneNumber.size()), group.length);
        Rect box { left + group.left, top, left + group.right, bottom };
        back.drawText(digits, box, 0);
    }
}

int32_t SMSScreen::onKey(uint32_t key, intptr_t)
{
    switch (key) {
    case VK_BACK:
    case VK_CLEAR:
    case VK_LEFT:
    case VK_DELETE:
        if (m_phoneNumber.size() > PREFIX_LENGTH) {
            m_phoneNumber.pop_back();
            m_notSent = {};
        } else
            switchScreen(popScreen());
        break;
    case VK_F1:
    case VK_ESCAPE:
        switchScreen(popScreen());
        break;
    case VK_F2:
        if (m_record)
            if (auto text = toWide(m_record->smsMessage.c_str()))
                send(*text);
        break;
    default:
        if (key >= VK_0 && key <= VK_9 && m_phoneNumber.size() < NUMBER_CAPACITY) {
            m_phoneNumber.push_back(char16_t(u'0' + (key - VK_0)));
            m_notSent = {};
        }
        break;
    }
    m_window.redraw();
    return 0;
}

// Sends the text (cut to one message) to the full number, then returns to
// the results; a message that was not sent keeps the screen, which says why.
void SMSScreen::send(std::u16string_view text)
{
    if (m_phoneNumber.size() < NUMBER_CAPACITY)
        return;
    if (text.size() > MAX_MESSAGE_CHARACTERS) {
        text = text.substr(0, MAX_MESSAGE_CHARACTERS);
        // Never half a character: a pair cut in two would be no text at all.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.remove_suffix(1);
    }
    SmsHandle handle;
    SmsResult result = SmsOpen(*appState.device, SMS_MODE_SEND, handle);
    if (result == SMS_OK) {
        result = SmsSendMessage(handle, { SMSAT_INTERNATIONAL, m_phoneNumber }, text);
        if (loggedFailure(result))
            logMessage("SMS Error\r\n");
        SmsClose(handle);
    }
    m_notSent = result == SMS_OK ? std::u16string_view() : notSentMessage(result);
    if (m_notSent.empty())
        switchScreen(SCREEN_RESULTS);
}

std::u16string_view SMSScreen::notSentMessage(SmsResult result)
{
    if (result == SMS_OK)
        return {};
    for (const auto& reason : NOT_SENT_REASONS)
        if (result >= reason.first && result <= reason.last)
            return reason.text;
    return u"Message not sent: it was refused.";
}

bool SMSScreen::loggedFailure(SmsResult result)
{
    for (const auto& [first, last] : LOGGED_RESULTS)
        if (result >= first && result <= last)
            return true;
    return false;
}
