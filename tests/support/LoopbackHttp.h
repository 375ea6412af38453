#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// HTTP spoken by hand to a server of the test's on 127.0.0.1, for what a
// client library would hide or refuse to send: slow and hostile requests,
// connections from other loopback addresses, the phone's own request.

// A TCP connection to `port` from a chosen loopback address (any of
// 127.0.0.0/8 reaches a server bound to 127.0.0.1), or -1.
int connectFrom(const char* from, uint16_t port);

// Sends `text` whole and reads until the server closes the connection; a
// receive time-out of 20 s only keeps a broken server from hanging the test.
std::string rawExchange(uint16_t port, const std::string& text, const char* from = "127.0.0.1");

struct RawReply {
    int status = 0; // 0: no answer
    std::string body;
};
// The phone's identification request with `recording` as its body, on a
// connection of its own.
RawReply postRecording(uint16_t port, const std::string& recording, const std::string& owner = "1",
                       const char* from = "127.0.0.1");

} // namespace testing_support
