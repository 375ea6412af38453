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

TEST_F(SMSScreenTest, ListedFailuresAreLoggedAndTheResultsComeBackEitherWay)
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
        EXPECT_EQ(screen(), SCREEN_RESULTS) << std::hex << result;
        openSms();
    }
    EXPECT_EQ(device.sms->sent.size(), std::size(cases));
    EXPECT_EQ(device.sms->closed, int32_t(std::size(cases)));
}

TEST_F(SMSScreenTest, WhenNoChannelOpensNothingIsSentClosedOrLogged)
{
    device.sms->openResult = SMS_E_UNAVAILABLE;
    type("5551234567");
    press(VK_F2);
    EXPECT_EQ(device.sms->opened, 1);
    EXPECT_TRUE(device.sms->sent.empty());
    EXPECT_EQ(device.sms->closed, 0);
    EXPECT_EQ(smsErrors(), 0);
    EXPECT_EQ(screen(), SCREEN_RESULTS);
}

} // namespace
