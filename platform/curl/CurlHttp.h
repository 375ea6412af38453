#pragma once

#include "platform/Http.h"

#include <string>
#include <vector>

namespace platform {

// Internet access through libcurl. Every exchange, and every connection
// check, is routed through the connect-to list: entries such as
// "localhost:80:127.0.0.1:8080" send what is addressed to the first host and
// port to the second, so one build reaches a service wherever it runs.
class CurlHttp final : public Http {
public:
    // connectTo: entries HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT separated by commas.
    explicit CurlHttp(const std::string& connectTo = "");

    std::unique_ptr<HttpSession> openSession(const std::string& userAgent) override;

private:
    std::vector<std::string> m_connectTo;
};

} // namespace platform
