/*
 * Builds the request address, encoding the owner id before measuring, so the limit applies to the
 * encoded length.
 */
#include "IdentificationRequest.h"

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '~';
}

} // namespace

std::string IdentificationRequest::percentEncode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so bytes above 127 give table indexes from 0 to 15: byte C3 becomes "%C3".
    for (unsigned char c : text) {
        if (unreserved(c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 15];
        }
    }
    return encoded;
}

bool IdentificationRequest::formatUrl(std::string_view identificationUrl, std::string_view ownerId, std::string& url)
{
    url = std::string(identificationUrl) + "?id=" + std::to_string(REQUEST_ID)
        + "&ownerIdentifier=" + percentEncode(ownerId);
    // The 1 is the terminator: 511 characters pass, 512 are refused.
    if (url.size() + 1 > URL_BUFFER_SIZE) {
        url.clear();
        return false;
    }
    return true;
}
