// Which Host headers the web page, its API and the metrics answer: the
// names a page that rebinds its own name to this machine cannot send.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include "server/HostRule.h"

namespace idserver {
namespace {

TEST(HostRuleTest, AnswersTheNamesItIsKnownByAndAnyAddress)
{
    HostRule rule({ "Melodex.lan", "proxy.example.org:443" });
    struct Case {
        std::string host;
        bool allowed;
    } cases[] = {
        { "", true }, // HTTP/1.0 without a Host: no browser sends that
        { "localhost", true },
        { "localhost:8080", true },
        { "LocalHost.:8080", true },
        { "app.localhost:8080", true },
        { "127.0.0.1:8080", true },
        { "192.168.1.20:8080", true },
        { "[::1]:8080", true },
        { "[fe80::1]", true },
        { "melodex.lan", true },
        { "MELODEX.LAN:9000", true },
        { "proxy.example.org", true },
        { "rebound.example.com", false },
        { "rebound.example.com:8080", false },
        { "localhost.example.com", false },
        { "127.0.0.1.rebound.example", false },
        { "127.1", false }, // not an address as written, so a name
        { "melodex.lan.example.com", false },
        { "localhost:port", false },
        { "localhost:", false },
        { "[::1", false },
        { "[not-an-address]", false },
        { "melodex.lan:80:80", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rule.allows(c.host), c.allowed) << "Host: " << c.host;
}

TEST(HostRuleTest, AnswersThisMachinesOwnName)
{
    char own[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    HostRule rule({});
    EXPECT_TRUE(rule.allows(std::string(own) + ":8080")) << own;
    EXPECT_FALSE(rule.allows(std::string(own) + ".rebound.example"));
}

} // namespace
} // namespace idserver
