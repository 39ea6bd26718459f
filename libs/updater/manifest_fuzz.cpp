// Feeds arbitrary bytes to the readers of the published update list: they must fail cleanly,
// never crash or run away with memory or stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto envelope = quonvel::updater::read_envelope(text)) {
    (void)quonvel::updater::decode_signature_text(envelope->signature);
    (void)quonvel::updater::read_manifest(envelope->manifest);
  }
  (void)quonvel::updater::read_manifest(text);
  return 0;
}
