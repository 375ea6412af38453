#include "results/SMSScreen.h"
#include "ResultsTestSupport.h"
#include "platform/Images.h"
#include "resources/Programs.h"
#include "resources/ResourceIds.h"

using namespace platform;
using namespace testing_support;

namespace {

constexpr Color WHITE = rgb(255, 255, 255);

// The SMS screen reached as the user reaches it: Share ID on a result.
class SMSScreenTest : public ResultsFixture {
protected:
    void SetUp() override
    {
        ResultsFixture::SetUp();
        record = song();
        openSms();
    }
    void openSms()
    {
        showResults(record);
        press(VK_RETURN); // no links: the selection is on Share ID
        ASSERT_EQ(screen(), SCREEN_SMS);
    }
    void type(const std::string& digits)
    {
        for (char d : digits)
            press(VK_0 + uint32_t(d - '0'));
    }
    int32_t smsErrors() const
    {
        int32_t count = 0;
        std::string text = log();
        for (size_t at = 0; (at = text.find("SMS Error\r\n", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    // In the prompt's place: the reason, and how to try again, in dark red,
    // all of it seen; an empty reason: the prompt itself.
    void expectNotSent(std::u16string_view reason)
    {
        const Rect box { 30, 66, 230, reason.empty() ? 166 : 138 };
        Bitmap reference(frame().width(), frame().height(), WHITE);
        DeviceContext dc(&reference);
        auto font = Font::create(FontDescription {});
        dc.selectFont(font.get());
        Rect drawn = box;
        if (reason.empty()) {
            dc.drawText(u"Enter a number to send the\r\nsong details and a link to\r\nmore information:", drawn, 0);
        } else {
            std::u16string text = std::u16string(reason) + u"\r\nPress ShareID! to try again.";
            Rect measured = box;
            dc.drawText(text, measured, DT_WORDBREAK | DT_CALCRECT);
            EXPECT_LE(measured.bottom, box.bottom) << "the whole reason is seen";
            dc.setTextColor(rgb(176, 0, 0));
            dc.setClipRect(box);
            dc.drawText(text, drawn, DT_WORDBREAK);
        }
        for (int32_t y = box.top; y < 140; ++y)
            for (int32_t x = box.left; x < box.right; ++x)
                if (frame().pixel(x, y) != reference.pixel(x, y)) {
                    ADD_FAILURE() << "differs at " << x << "," << y;
                    return;
                }
    }

    std::shared_ptr<TagRecord> record;
};

TEST_F(SMSScreenTest, TheDigitsFillThreeGroupsInsideTheFrame)
{
    // The field on a 240-wide screen: left 65, top 146; groups at 65, 105 and 145.
    const Rect groups[] = { { 65, 146, 95, 162 }, { 105, 146, 135, 162 }, { 145, 146, 190, 162 } };
    auto frameImage = loadImageResource(melodexModule(), IMG_ENTRY_FRAME);
    EXPECT_EQ(findDifference(frame(), *frameImage, 50, 141), std::nullopt);
    // On a narrow screen the logo stands 62 rows above the bar, which covers its last row.
    auto logo = loadImageResource(melodexModule(), IMG_SHARE_LOGO);
    logo->resize(IMG_SHARE_LOGO_WIDTH, 62);
    EXPECT_EQ(findDifference(frame(), *logo, 240 - IMG_SHARE_LOGO_WIDTH, 320 - 34 - 62), std::nullopt);
    EXPECT_EQ(findDifference(frame(), *loadImageResource(melodexModule(), IMG_SOFT_KEY_SHARE_ID),
                             240 - 10 - IMG_SOFT_KEY_SHARE_ID_WIDTH, 286),
              std::nullopt);
    Bitmap empty = frame();
    // The prompt on three lines from (30, 66), as the screen's font draws it
    // on white, down to the entry frame at row 141.
    Bitmap prompt(240, 141 - 46, WHITE);
    DeviceContext promptDc(&prompt);
    auto font = Font::create(FontDescription {});
    promptDc.selectFont(font.get());
    Rect promptBox { 30, 20, 230, 120 };
    promptDc.drawText(u"Enter a number to send the\r\nsong details and a link to\r\nmore information:", promptBox, 0);
    EXPECT_EQ(findDifference(frame(), prompt, 0, 46), std::nullopt) << "the prompt";
    const std::pair<std::string, std::array<bool, 3>> steps[] = {
        { "415", { true, false, false } },
        { "555", { true, true, false } },
        { "1234", { true, true, true } },
    };
    for (const auto& [digits, shown] : steps) {
        type(digits);
        for (size_t g = 0; g < 3; ++g) {
            // Inside the frame, compare with the empty field.
            bool changed = false;
            for (int32_t y = groups[g].top; y < groups[g].bottom; ++y)
                for (int32_t x = groups[g].left; x < groups[g].right; ++x)
                    changed = changed || frame().pixel(x, y) != empty.pixel(x, y);
            EXPECT_EQ(changed, shown[g]) << "after " << digits << ", group " << g;
        }
    }
}

TEST_F(SMSScreenTest, TenDigitsSendTheServicesTextToThePlusOneNumber)
{
    type("555123456");
    press(VK_F2);
    EXPECT_EQ(device.sms->opened, 0) << "nine digits send nothing";
    EXPECT_EQ(screen(), SCREEN_SMS);
    EXPECT_EQ(smsErrors(), 0);

    type("7");
    type("8"); // an eleventh digit is ignored
    press(VK_F2);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].number, u"+15551234567");
    EXPECT_EQ(device.sms->sent[0].text, u"I just heard Song by Band");
    EXPECT_EQ(device.sms->closed, 1);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    EXPECT_EQ(smsErrors(), 0);

    // The number stays for the next visit and the next send.
    record->smsMessage = std::string(200, 'x');
    openSms();
    press(VK_F2);
    ASSERT_EQ(device.sms->sent.size(), 2u);
    EXPECT_EQ(device.sms->sent[1].number, u"+15551234567");
    EXPECT_EQ(device.sms->sent[1].text, std::u16string(160, u'x')) << "one message of 160 characters";
}

TEST_F(SMSScreenTest, ALongTextIsNeverCutInsideACharacter)
{
    // 159 characters, then one outside the basic plane (two UTF-16 units).
    record->smsMessage = std::string(159, 'a') + "\xF0\x9F\x8E\xB5" + "tail";
    type("5551234567");
    press(VK_F2);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].text, std::u16string(159, u'a'));
}

TEST_F(SMSScreenTest, DeleteKeysRemoveDigitsAndLeaveOnlyWhenThePrefixIsLeft)
{
    for (uint32_t key : { VK_BACK, VK_CLEAR, VK_LEFT, VK_DELETE }) {
        SCOPED_TRACE(key);
        type("42");
        press(key);
        press(key);
        EXPECT_EQ(screen(), SCREEN_SMS) << "two digits removed";
        press(key);
        EXPECT_EQ(screen(), SCREEN_RESULTS) << "only +1 was left: back to the results";
        openSms();
    }
    // Back leaves with digits typed, and they are still there on return.
    type("5551234567");
    press(VK_F1);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    openSms();
    press(VK_ESCAPE);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    openSms();
    press(VK_F2);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].number, u"+15551234567");
}

// A message that was sent returns to the results; one that was not keeps the
// screen and the number, and says so. Listed failures are logged either way.
TEST_F(SMSScreenTest, ListedFailuresAreLoggedAndOnlyASentMessageReturns)
{
    const std::pair<SmsResult, bool> cases[] = {
        { SMS_OK, false },     { 0x82000001, true },  { 0x82000002, true }, { 0x82000003, false },
        { 0x820000FF, false }, { 0x82000100, true },  { 0x8200010F, true }, { 0x82000110, false },
        { 0x820001FF, false }, { 0x82000200, true },  { 0x8200020D, true }, { 0x8200020E, false },
        { 0x02000003, true },  { 0x02000004, false }, { 1, false },
    };
    type("5551234567");
    for (const auto& [result, logged] : cases) {
        device.sms->sendResult = result;
        int32_t before = smsErrors();
        press(VK_F2);
        EXPECT_EQ(smsErrors() - before, logged ? 1 : 0) << std::hex << result;
        if (result == SMS_OK) {
            EXPECT_EQ(screen(), SCREEN_RESULTS);
            openSms();
        } else {
            EXPECT_EQ(screen(), SCREEN_SMS) << std::hex << result;
            expectNotSent(SMSScreen::notSentMessage(result));
        }
    }
    EXPECT_EQ(device.sms->sent.size(), std::size(cases));
    EXPECT_EQ(device.sms->closed, int32_t(std::size(cases)));
    for (const auto& sent : device.sms->sent)
        EXPECT_EQ(sent.number, u"+15551234567") << "the number stays as typed";
}

TEST_F(SMSScreenTest, WhenNoChannelOpensNothingIsSentClosedOrLoggedAndTheUserIsTold)
{
    device.sms->openResult = SMS_E_UNAVAILABLE;
    type("5551234567");
    press(VK_F2);
    EXPECT_EQ(device.sms->opened, 1);
    EXPECT_TRUE(device.sms->sent.empty());
    EXPECT_EQ(device.sms->closed, 0);
    EXPECT_EQ(smsErrors(), 0);
    EXPECT_EQ(screen(), SCREEN_SMS);
    expectNotSent(u"Message not sent: there is no way to send text messages here.");

    // Changing the number brings the prompt back; a send that works leaves.
    press(VK_DELETE);
    expectNotSent(u"");
    press(VK_F2);
    expectNotSent(u"");
    EXPECT_EQ(device.sms->opened, 1) << "nine digits send nothing";
    type("7");
    device.sms->openResult = SMS_OK;
    press(VK_F2);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
    ASSERT_EQ(device.sms->sent.size(), 1u);
    EXPECT_EQ(device.sms->sent[0].number, u"+15551234567");
}

// Each reason is a sentence a user reads whole, in the prompt's place.
TEST_F(SMSScreenTest, EveryReasonFitsAboveTheNumber)
{
    type("5551234567");
    for (SmsResult result : { SMS_E_TOOMUCHDATA, SMS_E_UNAVAILABLE, SMS_E_NO_NETWORK, SMS_E_SIM, SMS_E_NETWORK,
                              SMS_E_TIMEOUT, SMS_E_MODEM, SMS_E_SPOOL, SMS_E_TRANSPORT, SmsResult(1) }) {
        device.sms->sendResult = result;
        press(VK_F2);
        EXPECT_NE(SMSScreen::notSentMessage(result), u"") << std::hex << result;
        expectNotSent(SMSScreen::notSentMessage(result));
    }
    EXPECT_EQ(SMSScreen::notSentMessage(SMS_E_SPOOL), u"Message not sent: it could not be put in the outgoing folder.");
    EXPECT_EQ(SMSScreen::notSentMessage(SMS_E_MODEM + 3), u"Message not sent: the network refused it.");
}

} // namespace
