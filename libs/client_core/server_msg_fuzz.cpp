// Feeds arbitrary frames to the gateway reply decoder: it must never crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client_core/server_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = quonvel::client_core::parse_server_msg(text);
  (void)msg;
  return 0;
}
