/*
 * Turns hex text into bytes, two digits per byte, skipping spaces anywhere and aborting on any
 * other character or on a lone final digit.
 */
#include "protocol/testing/hex.h"

#include <cstdlib>

namespace quonvel::protocol::testing {

Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
  };
  Bytes out;
  // -1 means no first digit is pending; for example "a 5" gives 0xA5.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) std::abort();
  return out;
}

}  // namespace quonvel::protocol::testing
