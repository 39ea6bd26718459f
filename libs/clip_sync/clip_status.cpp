/*
 * Holds the shared transfer status under its mutex, fingerprints images for echo detection, and
 * writes optional debug lines. fingerprint_image feeds width and height as eight little-endian
 * bytes each, then the pixels, through one FNV-1a state, so the same bytes under another shape
 * give a different value. clip_debug_log writes only when either of two environment variables is
 * set, appends to a file in a private temp folder, and swallows every error.
 */
#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/paths.h"
#include "clip_sync/clip_sync.h"
#include "protocol/clip_bundle.h"

namespace quonvel::clip_sync {

void set_clip_status(clipfiles::ClipShared& cells, const clipfiles::ClipTransferStatus& status) {
  std::lock_guard lock(cells.status_mutex);
  cells.status = status;
}

void reset_clip_status(clipfiles::ClipShared& cells) {
  set_clip_status(cells, clipfiles::ClipTransferStatus{});
}

std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height,
                                protocol::ByteView rgba) {
  std::uint8_t sizes[16];
  for (int i = 0; i < 8; ++i) {
    sizes[i] = static_cast<std::uint8_t>(std::uint64_t{width} >> (8 * i));
    sizes[8 + i] = static_cast<std::uint8_t>(std::uint64_t{height} >> (8 * i));
  }
  std::uint64_t state =
      protocol::fnv1a_update(protocol::FNV1A_OFFSET_BASIS, protocol::ByteView(sizes, 16));
  return protocol::fnv1a_update(state, rgba);
}

void clip_debug_log(std::string_view text) {
  if (!std::getenv("QUONVEL_CLIP_DEBUG") && !std::getenv("QUONVEL_DEBUG_LOG")) return;
  try {
    const auto folder = base::private_temp_dir();
    if (!base::ensure_private_dir(folder)) return;
    // The time of day first, to set the lines beside other programs' logs.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() %
                    86'400'000;
    std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} [viewer] ", ms / 3'600'000,
                                   ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    line += text;
    line += '\n';
    (void)base::write_private_file(folder / "quonvel_clip_debug.txt", line,
                                   base::WriteMode::Append);
  } catch (...) {
  }
}

}  // namespace quonvel::clip_sync
