#pragma once

#include "history/TagRecord.h"
#include "platform/Bitmap.h"
#include "platform/Font.h"
#include "platform/Sms.h"
#include "shell/MelodexScreen.h"

#include <memory>
#include <string>
#include <string_view>

// Sends the shown song's text message, as the identification service wrote
// it, to a number the user types behind a fixed "+1". The number stays as
// typed across visits and sends. A message that was sent returns to the
// results; one that was not stays here and says why, so it can be sent again.
class SMSScreen : public MelodexScreen {
public:
    static constexpr size_t NUMBER_CAPACITY = 12; // "+1" and ten digits
    static constexpr size_t MAX_MESSAGE_CHARACTERS = 160;

    SMSScreen(const platform::Module&, platform::Window&);

    void paint(platform::PaintStruct&, const platform::Rect& clientRect) override;
    int32_t onKey(uint32_t key, intptr_t keyData) override;
    void activate() override;
    void setRecord(std::shared_ptr<TagRecord> shown) override { m_record = std::move(shown); }

    // Whether a send's result is one of the failures that are logged.
    static bool loggedFailure(platform::SmsResult);
    // What the user is told when a message was not sent: that, and why.
    static std::u16string_view notSentMessage(platform::SmsResult);

private:
    void drawNumber(const platform::Rect& r, int32_t bannerHeight);
    void send(std::u16string_view text);

    std::shared_ptr<TagRecord> m_record;
    std::unique_ptr<platform::Bitmap> m_headerBanner;
    std::unique_ptr<platform::Bitmap> m_logo;
    std::unique_ptr<platform::Bitmap> m_entryFrame;
    std::unique_ptr<platform::Font> m_font;
    std::u16string m_phoneNumber = u"+1";
    // Shown in place of the prompt after a send that failed, until the
    // number changes, the next send or the next visit.
    std::u16string_view m_notSent;
};
