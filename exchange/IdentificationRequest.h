#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The address of one identification request: the service's address with the
// request id and the phone owner's identifier in its query.
class IdentificationRequest {
public:
    // The address, with its terminator, is kept to this many bytes.
    static constexpr size_t URL_BUFFER_SIZE = 512;
    static constexpr int32_t REQUEST_ID = 1003;

    // "<identificationUrl>?id=1003&ownerIdentifier=<owner>", the owner's UTF-8
    // bytes percent-encoded but for letters, digits and "-_.~", so that a
    // setting can never change the request. False, with url empty, when the
    // address would not fit URL_BUFFER_SIZE: it is refused, never cut.
    static bool formatUrl(std::string_view identificationUrl, std::string_view ownerId, std::string& url);
    static std::string percentEncode(std::string_view);
};
