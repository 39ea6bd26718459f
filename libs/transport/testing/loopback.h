#pragma once
// Loopback sockets for tests.

#include "transport/udp.h"

namespace quonvel::transport::testing {

// A UDP socket bound to 127.0.0.1 on a free port; throws std::runtime_error when the bind fails.
UdpSocket bind_loopback();

}  // namespace quonvel::transport::testing
