#pragma once

namespace testing_support {

// A port nobody listens on right now on 127.0.0.1, for a server the test
// starts (the kernel picks it, so parallel tests do not collide).
int freePort();
// Whether something accepts connections on that port of 127.0.0.1.
bool accepts(int port);

} // namespace testing_support
