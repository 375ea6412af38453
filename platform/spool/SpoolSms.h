#pragma once

#include "platform/Sms.h"

#include <filesystem>

namespace platform {

// Messages handed to an SMS daemon through its outgoing spool folder: one
// file per message, "To: " and the number in international form without its
// "+", an "Alphabet: UTF-8" line when the text is not plain ASCII, a blank
// line, then the text. Each file is written under a hidden name (the daemon
// skips names that start with a dot) and renamed into place once complete,
// so the daemon never reads half a message.
class SpoolSms final : public Sms {
public:
    explicit SpoolSms(std::filesystem::path outgoing)
        : m_outgoing(std::move(outgoing))
    {
    }
    // SMS_E_UNAVAILABLE when the spool folder does not exist.
    SmsResult open(std::unique_ptr<SmsChannel>& channel) override;

    // The file's content for one message.
    static std::string messageFile(std::u16string_view internationalNumber, std::u16string_view text);

private:
    std::filesystem::path m_outgoing;
};

} // namespace platform
