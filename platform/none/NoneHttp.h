#pragma once

#include "platform/Http.h"

namespace platform {

// A device without internet access: no session ever opens.
class NoneHttp final : public Http {
public:
    std::unique_ptr<HttpSession> openSession(const std::string&) override { return nullptr; }
};

} // namespace platform
