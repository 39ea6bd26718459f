// Feeds arbitrary bytes to the bundle header reader; every path it accepts must be safe.
#include <cstdint>
#include <cstdlib>

#include "protocol/clip_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::protocol;
  MemoryBundleReader reader(ByteView(data, size));
  auto entries = read_clip_bundle_header(reader);
  if (entries) {
    for (const auto& e : *entries) {
      if (!is_safe_bundle_path(e.path)) std::abort();
    }
  }
  return 0;
}
