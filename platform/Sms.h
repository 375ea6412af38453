#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Device;

// Result codes of the SMS facility: 0 is success. The failure codes fall in
// two ranges that a program may treat as "the message was refused": the
// modem's and the network's answers (0x820001xx) and the way to the modem or
// spool failing (0x820002xx).
using SmsResult = uint32_t;
constexpr SmsResult SMS_OK = 0;
constexpr SmsResult SMS_E_TOOMUCHDATA = 0x82000001;   // the text is longer than one send takes
constexpr SmsResult SMS_E_INVALIDDATA = 0x82000002;   // a number or text that cannot be sent
constexpr SmsResult SMS_E_UNAVAILABLE = 0x82000003;   // no SMS service on this device (open)
constexpr SmsResult SMS_E_INVALIDHANDLE = 0x82000004; // send or close without an open channel
constexpr SmsResult SMS_E_MODEM = 0x82000100;         // the modem failed or refused the message
constexpr SmsResult SMS_E_NO_NETWORK = 0x82000101;    // not registered on a network, no signal
constexpr SmsResult SMS_E_SIM = 0x82000102;           // no SIM, or a locked one
constexpr SmsResult SMS_E_NETWORK = 0x82000103;       // the network refused the message
constexpr SmsResult SMS_E_TIMEOUT = 0x82000104;       // no answer in time
constexpr SmsResult SMS_E_TRANSPORT = 0x82000200;     // the way to the modem service failed
constexpr SmsResult SMS_E_SPOOL = 0x82000201;         // the message file could not be written

// How a destination number is written.
enum SmsAddressType : int32_t {
    SMSAT_UNKNOWN = 0,
    SMSAT_INTERNATIONAL = 1, // "+", country code, number
};

struct SmsAddress {
    SmsAddressType type = SMSAT_UNKNOWN;
    std::u16string address;
};

enum SmsMode : int32_t {
    SMS_MODE_SEND = 2,
};

// One open way to send messages, from SmsOpen to SmsClose.
class SmsChannel {
public:
    virtual ~SmsChannel() = default;
    // Sends text to the destination; returns once the message was handed over
    // (or refused).
    virtual SmsResult send(const SmsAddress& destination, std::u16string_view text) = 0;
};

// The device's SMS facility: one backend, chosen by MELODEX_SMS.
class Sms {
public:
    virtual ~Sms() = default;
    // SMS_OK with a channel, or a failure code and none.
    virtual SmsResult open(std::unique_ptr<SmsChannel>& channel) = 0;
};

// The program's side, as the phone's SMS library has it: open a channel for
// sending, send on it, close it. Every call is synchronous.
using SmsHandle = std::unique_ptr<SmsChannel>;
SmsResult SmsOpen(Device&, SmsMode, SmsHandle& handle);
SmsResult SmsSendMessage(SmsHandle& handle, const SmsAddress& destination, std::u16string_view text);
SmsResult SmsClose(SmsHandle& handle);

// Whether number is "+" and 1 to 20 digits, the only form the backends send to.
bool isInternationalNumber(std::u16string_view number);

} // namespace platform
