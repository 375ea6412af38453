/*
 * Decides whether a request's Host header names this service. The constructor fills a set of
 * lower-case names once and allows() only reads it, so concurrent calls need no lock. Configured
 * names and incoming headers both go through hostPart(), so they compare in the same form.
 */
#include "server/HostRule.h"

#include <arpa/inet.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace idserver {

namespace {
std::string lowerCase(std::string text)
{
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // Strictly longer, so a bare ".localhost" does not match.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The name or address of a Host header, without its port and a final dot;
// empty when the port is not a number.
std::string hostPart(const std::string& host)
{
    std::string name = host;
    std::string rest;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return "";
        // The brackets stay, since isAddress() knows IPv6 by them: "[::1]:8080" splits into
        // "[::1]" and ":8080".
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    // "localhost:" and "localhost:80a" are refused; the port's range is not checked.
    if (!rest.empty()
        && (rest[0] != ':' || rest.size() == 1 || rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return "";
    }
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return lowerCase(name);
}

bool isAddress(const std::string& name)
{
    unsigned char bytes[16];
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), bytes) == 1;
    return inet_pton(AF_INET, name.c_str(), bytes) == 1;
}
} // namespace

HostRule::HostRule(const std::vector<std::string>& names)
{
    m_names.insert("localhost");
    for (const std::string& name : names) {
        std::string part = hostPart(name);
        if (!part.empty())
            m_names.insert(part);
    }
    // Zeroed and filled to one byte less, so the name stays terminated even if cut short.
    char own[HOST_NAME_MAX + 1] = {};
    if (gethostname(own, sizeof own - 1) == 0 && own[0])
        m_names.insert(lowerCase(own));
}

bool HostRule::allows(const std::string& host) const
{
    if (host.empty())
        return true;
    std::string name = hostPart(host);
    // A malformed header, or one with only a port such as ":8080", is refused.
    if (name.empty())
        return false;
    return m_names.count(name) > 0 || endsWith(name, ".localhost") || isAddress(name);
}

} // namespace idserver
