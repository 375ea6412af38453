#pragma once

#include <cstddef>
#include <string>

namespace idserver {

// The web page's files (HTML, script, style, icon, the API's description),
// built into the program from idserver/web/assets/, so that the page needs
// nothing from elsewhere and works with no network beyond the service.
struct WebAsset {
    const char* path; // as asked for, "/" for the page itself
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

class WebAssets {
public:
    // The asset served at `path`, or null.
    static const WebAsset* find(const std::string& path);
};

} // namespace idserver
