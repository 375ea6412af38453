/*
 * Checks how a request address is built from a base and an owner, and how a connect-to setting is
 * split into entries. Both functions return a success flag and fill an output argument, so the
 * tests check the two together. A refusal must leave that output empty.
 */
#include "exchange/IdentificationRequest.h"
#include "platform/DeviceSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(IdentificationRequestTest, TheOwnerGoesIntoTheQueryEncoded)
{
    // Left raw, the & and = of the third owner would add a second id parameter. Non-ASCII text is
    // encoded byte by byte.
    struct Case {
        std::string owner;
        std::string query;
    } cases[] = {
        { "2374", "?id=1003&ownerIdentifier=2374" },
        { "a-b_c.d~E9", "?id=1003&ownerIdentifier=a-b_c.d~E9" },
        { "12&id=1 x", "?id=1003&ownerIdentifier=12%26id%3D1%20x" },
        { "a/b?c#d%", "?id=1003&ownerIdentifier=a%2Fb%3Fc%23d%25" },
        { "\xC3\xA9", "?id=1003&ownerIdentifier=%C3%A9" },
        { "", "?id=1003&ownerIdentifier=" },
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_TRUE(IdentificationRequest::formatUrl("http://localhost/servlet/QuarnelId", c.owner, url));
        EXPECT_EQ(url, "http://localhost/servlet/QuarnelId" + c.query) << c.owner;
    }
}

TEST(IdentificationRequestTest, AnAddressBeyondItsBufferIsRefusedNotCut)
{
    std::string base = "http://localhost/servlet/QuarnelId";
    std::string fixed = base + "?id=1003&ownerIdentifier=";
    // The longest owner that still fits: the address may fill all but one byte of the buffer.
    size_t room = IdentificationRequest::URL_BUFFER_SIZE - 1 - fixed.size();
    std::string url;
    EXPECT_TRUE(IdentificationRequest::formatUrl(base, std::string(room, '7'), url));
    EXPECT_EQ(url.size(), IdentificationRequest::URL_BUFFER_SIZE - 1);
    EXPECT_FALSE(IdentificationRequest::formatUrl(base, std::string(room + 1, '7'), url));
    EXPECT_EQ(url, "");
    // Encoding counts: each of these takes three bytes.
    EXPECT_FALSE(IdentificationRequest::formatUrl(base, std::string(room / 3 + 1, '&'), url));
}

TEST(IdentificationRequestTest, ConnectToEntriesNeedFourFields)
{
    // Empty fields count towards the four, and colons inside brackets do not split. Empty items
    // between commas are skipped, but one bad entry, such as the one starting with a space, voids
    // the whole list.
    struct Case {
        std::string setting;
        bool valid;
        std::vector<std::string> entries;
    } cases[] = {
        { "", true, {} },
        { "localhost:80:127.0.0.1:8080", true, { "localhost:80:127.0.0.1:8080" } },
        { "a:80:b:81,,c:443:[::1]:8443", true, { "a:80:b:81", "c:443:[::1]:8443" } },
        { "::127.0.0.1:8080", true, { "::127.0.0.1:8080" } },
        { "localhost:80", false, {} },
        { "a:80:b:81:c", false, {} },
        { "a:80:b:81, c:1:d:2", false, {} },
    };
    for (const Case& c : cases) {
        // Seeded so that a parse that appends, or leaves old entries behind on refusal, fails.
        std::vector<std::string> entries { "left over" };
        EXPECT_EQ(platform::DeviceSettings::parseConnectTo(c.setting, entries), c.valid) << c.setting;
        EXPECT_EQ(entries, c.entries) << c.setting;
    }
}

} // namespace
