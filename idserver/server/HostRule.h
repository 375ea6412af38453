#pragma once

#include <set>
#include <string>
#include <vector>

namespace idserver {

// Which Host headers the service answers its web page, API and metrics for.
//
// A page on someone else's site can make its own name point at 127.0.0.1
// (or at this machine's LAN address) after it has loaded; the browser then
// takes the service for that site and lets the page read its answers. Such a
// request still names that site in its Host header, so only names the service
// is known by are answered: localhost (and names under .localhost, which
// browsers never look up), this machine's own name, the names given in the
// settings, and any IP address written as one. An address cannot be rebound:
// a page reached by an address is that address's own origin, so accepting
// every address keeps the service reachable by whatever address it has on
// the LAN today without opening a way in.
class HostRule {
public:
    // `names`: further names the service is reached by (a name the phone or
    // a proxy in front uses); case does not matter.
    explicit HostRule(const std::vector<std::string>& names);

    // `host` is the request's Host header; a request without one (HTTP/1.0)
    // comes from no browser and is allowed.
    bool allows(const std::string& host) const;

private:
    std::set<std::string> m_names;
};

} // namespace idserver
