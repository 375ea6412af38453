/*
 * Checks that stand in front of the device's SMS backend: a handle, mode or number that fails them
 * is answered here and never reaches a channel.
 */
#include "platform/Sms.h"

#include "platform/Device.h"

namespace platform {

SmsResult SmsOpen(Device& device, SmsMode mode, SmsHandle& handle)
{
    // An old channel is dropped before the mode check, so a failed open leaves no channel to send
    // on.
    handle.reset();
    if (mode != SMS_MODE_SEND)
        return SMS_E_INVALIDDATA;
    return device.sms().open(handle);
}

SmsResult SmsSendMessage(SmsHandle& handle, const SmsAddress& destination, std::u16string_view text)
{
    if (!handle)
        return SMS_E_INVALIDHANDLE;
    if (destination.type != SMSAT_INTERNATIONAL || !isInternationalNumber(destination.address))
        return SMS_E_INVALIDDATA;
    return handle->send(destination, text);
}

SmsResult SmsClose(SmsHandle& handle)
{
    if (!handle)
        return SMS_E_INVALIDHANDLE;
    handle.reset();
    return SMS_OK;
}

bool isInternationalNumber(std::u16string_view number)
{
    // 21 is the plus sign with 20 digits; a lone plus fails the lower bound.
    if (number.size() < 2 || number.size() > 21 || number[0] != u'+')
        return false;
    for (char16_t c : number.substr(1))
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace platform
