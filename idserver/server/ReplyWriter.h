#pragma once

#include <string>

#include "match/Identifier.h"
#include "server/ServiceConfig.h"

namespace idserver {

// Writes the reply body the phone client parses: a zero-terminated prefix,
// three bytes, then the elements "<NAME>value</NAME>" with no separator.
// The client finds each element by searching for its tags from the start of
// the element text and takes no escapes, so values are cleaned first: no
// control characters (a zero byte would end the text) and no angle brackets
// (a value must never contain a tag). A field the service has no value for
// says "null"; a reply without a match has no element at all.
class ReplyWriter {
public:
    // Longest text message, in bytes, so it fits one SMS whatever the encoding.
    static constexpr size_t SMS_LIMIT = 160;

    explicit ReplyWriter(const ServiceConfig& config)
        : m_config(config)
    {
    }

    // `artBase` is "http://host:port", the address the client used for us.
    std::string write(const Identification& identification, const std::string& artBase) const;
    std::string noMatch() const;

    static std::string clean(const std::string& value);
    // Cuts UTF-8 text to at most `limit` bytes without splitting a character.
    static std::string cutUtf8(const std::string& text, size_t limit);

private:
    std::string link(const std::string& own, const std::string& pattern, const SongInfo& song) const;
    const ServiceConfig& m_config;
};

} // namespace idserver
