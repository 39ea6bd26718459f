#pragma once
// A loopback port for tests whose connections must fail at once.

#include <cstdint>

namespace quonvel::viewer::app::testing {

// A loopback TCP port nobody listens on: connections to it are refused at once.
std::uint16_t closed_port();

}  // namespace quonvel::viewer::app::testing
