#pragma once
// Hex text to bytes for test tables; spaces between digits are allowed for readability.

#include <string_view>

#include "protocol/wire.h"

namespace quonvel::protocol::testing {

// Aborts the test binary on a character that is not a hex digit or an odd digit count.
Bytes from_hex(std::string_view hex);

}  // namespace quonvel::protocol::testing
