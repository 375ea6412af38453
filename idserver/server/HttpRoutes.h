#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace idserver {

// An answer to one HTTP request.
struct HttpAnswer {
    unsigned status;
    std::string body;
    std::string contentType;
    std::string retryAfter = {}; // seconds, for a 503
    std::vector<std::pair<std::string, std::string>> headers = {};
    // When set, the body is these bytes of this file instead, sent from the
    // file without reading it into memory (a song to play).
    std::string filePath = {};
    uint64_t fileOffset = 0;
    uint64_t fileLength = 0;
};

// A request for one of the further routes, whole: its body has arrived
// within the server's size and time limits.
struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query; // the URL's arguments, decoded
    std::string body;
    std::string range = {}; // the Range header, empty when none
};

// Addresses the server answers beside the phone's own, given by a room above
// it (the web page and its API). The server keeps its limits for them: the
// same body size, the same slow-client watchdog, the same connection caps.
class HttpRoutes {
public:
    virtual ~HttpRoutes() = default;
    // The methods `path` takes ("GET, HEAD" or "POST"), or an empty text when
    // it is none of these routes.
    virtual std::string methodsFor(const std::string& path) const = 0;
    // The name under which the path's requests are counted: a few fixed
    // names, so that the metrics stay small whatever paths clients ask for.
    virtual std::string endpointOf(const std::string& path) const = 0;
    // Called from the server's threads, several at once.
    virtual HttpAnswer answer(const HttpRequest& request) = 0;
};

} // namespace idserver
