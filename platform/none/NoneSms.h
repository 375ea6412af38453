#pragma once

#include "platform/Sms.h"

namespace platform {

// A device without SMS: every open fails, so nothing is ever sent.
class NoneSms final : public Sms {
public:
    SmsResult open(std::unique_ptr<SmsChannel>& channel) override
    {
        channel.reset();
        return SMS_E_UNAVAILABLE;
    }
};

} // namespace platform
