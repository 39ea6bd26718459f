// Feeds arbitrary bytes to the file-message decoder; anything it accepts must encode back to
// a message that decodes to the same value.
#include <cstdint>
#include <cstdlib>

#include "protocol/file_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::protocol;
  auto msg = decode_file_msg(ByteView(data, size));
  if (msg) {
    auto again = decode_file_msg(encode_file_msg(*msg));
    if (!again || !(*again == *msg)) std::abort();
  }
  return 0;
}
