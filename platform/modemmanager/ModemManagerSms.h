#pragma once

#include "platform/Sms.h"

#include <string>

namespace platform {

// Messages sent by a real modem through ModemManager's D-Bus interface: the
// message is created on the first modem that can send messages and sent
// there. Number and text travel as D-Bus data, never through a command line.
// Calls wait for the service's answer (D-Bus' own time limit applies).
class ModemManagerSms final : public Sms {
public:
    // busAddress: a D-Bus address to talk to instead of the system bus.
    explicit ModemManagerSms(std::string busAddress = {})
        : m_busAddress(std::move(busAddress))
    {
    }
    // SMS_E_UNAVAILABLE when the bus, the service or a modem that sends
    // messages cannot be reached.
    SmsResult open(std::unique_ptr<SmsChannel>& channel) override;

    // Whether the service answers on the system bus with such a modem.
    static bool available();

private:
    std::string m_busAddress;
};

} // namespace platform
