// Runs the ByteCursor readers over arbitrary bytes in an order the input chooses. No read may
// touch a byte outside the message, and a strict reader that succeeds must leave its cursor
// inside the message.
#include <cstdint>
#include <cstdlib>

#include "protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::protocol;
  if (size == 0) return 0;
  // The first byte picks the reader order; the rest is the message.
  std::uint8_t program = data[0];
  ByteCursor c(ByteView(data + 1, size - 1));
  for (int step = 0; step < 64 && c.remaining() > 0; ++step) {
    std::uint64_t before = c.pos;
    bool ok = true;
    switch ((program + step * 7 + c.pos) % 8) {
      case 0:
        ok = read_u8(c).has_value();
        break;
      case 1:
        ok = read_u16_be(c).has_value();
        break;
      case 2:
        ok = read_u32_be(c).has_value();
        break;
      case 3:
        ok = read_u64_be(c).has_value();
        break;
      case 4:
        ok = read_bytes_u32(c).has_value();
        break;
      case 5:
        ok = read_string_u32(c).has_value();
        break;
      case 6:
        ok = read_str_u16(c).has_value();
        break;
      case 7:
        read_str_u16_lenient(c);
        continue;  // may move past the end by design
    }
    if (ok && (c.pos > c.bytes.size() || c.pos <= before)) std::abort();
    if (!ok) break;  // decoders stop at the first absent field
  }
  return 0;
}
