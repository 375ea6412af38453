// JSON strings from whatever bytes a user's tags hold: control characters
// escaped, markup characters escaped, valid UTF-8 kept as it is, and every
// byte of an invalid sequence (overlong forms, surrogates, values past
// U+10FFFF, a sequence cut short) replaced by U+FFFD.
#include <gtest/gtest.h>

#include "web/JsonWriter.h"

namespace idserver {
namespace {

TEST(JsonWriterTest, QuotesEveryCharacterThatCouldBreakTheDocument)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain", "\"plain\"" },
        { "say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\"" },
        { std::string("nul\0end", 7), "\"nul\\u0000end\"" },
        { "\x1f unit separator", "\"\\u001f unit separator\"" },
        { " \x7f", "\" \\u007f\"" },
        { "<b>&", "\"\\u003cb\\u003e\\u0026\"" },
        // Valid UTF-8 at the edges of each length and around the surrogates.
        { "\xc2\x80 \xdf\xbf", "\"\xc2\x80 \xdf\xbf\"" },
        { "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf",
          "\"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf\"" },
        { "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"" },
        // Lone surrogates (U+D800, U+DFFF), each byte replaced.
        { "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "\xed\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\"" },
        // Overlong forms of '/' and of U+07FF, U+FFFF.
        { "\xc0\xaf", "\"\\ufffd\\ufffd\"" },
        { "\xc1\xbf", "\"\\ufffd\\ufffd\"" },
        { "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "\xe0\x9f\xbf", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "\xf0\x80\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"" },
        { "\xf0\x8f\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"" },
        // Past U+10FFFF, a byte that never starts a sequence, one cut short.
        { "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"" },
        { "\xf5\x80", "\"\\ufffd\\ufffd\"" },
        { "a\xe2\x82", "\"a\\ufffd\\ufffd\"" },
        { "\xe2\x82 b", "\"\\ufffd\\ufffd b\"" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(JsonWriter::quote(text), expected) << testing::PrintToString(text);
}

} // namespace
} // namespace idserver
