// Feeds arbitrary bytes to the clipboard-message decoder; whatever it accepts must survive an
// encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>

#include "protocol/clip_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::protocol;
  auto msg = decode_clip_msg(ByteView(data, size));
  if (msg) {
    auto again = decode_clip_msg(encode_clip_msg(*msg));
    if (!again || !(*again == *msg)) std::abort();
  }
  return 0;
}
