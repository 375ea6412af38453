#pragma once

#include <string>
#include <string_view>

namespace platform {

// The device's multibyte code page is UTF-8. Malformed bytes become U+FFFD;
// characters beyond the basic plane become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view);
std::string utf16ToUtf8(std::u16string_view);
// Code points of UTF-16 text; a lone surrogate becomes U+FFFD.
std::u32string utf16ToUtf32(std::u16string_view);

} // namespace platform
