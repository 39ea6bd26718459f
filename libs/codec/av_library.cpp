#include "codec/av_library.h"

#include <thread>

#include "base/shared_library.h"

extern "C" {
#include <libavutil/macros.h>
}

namespace quonvel::codec {
namespace {

// The soname of the major version the headers describe.
constexpr const char* kAvcodecName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

std::expected<AvCodecApi, std::string> open_library() {
  // Every symbol is bound now, on the opening thread, not at a session's first calls. The
  // library stays loaded for the life of the process.
  auto opened = base::open_shared_library(kAvcodecName);
  if (!opened) return std::unexpected(opened.error());
  void* library = *opened;
  AvCodecApi api{};
  const bool complete =
      base::bind_symbol(library, "avcodec_find_decoder_by_name", api.find_decoder_by_name) &&
      base::bind_symbol(library, "avcodec_alloc_context3", api.alloc_context3) &&
      base::bind_symbol(library, "avcodec_free_context", api.free_context) &&
      base::bind_symbol(library, "avcodec_open2", api.open2) &&
      base::bind_symbol(library, "avcodec_send_packet", api.send_packet) &&
      base::bind_symbol(library, "avcodec_receive_frame", api.receive_frame) &&
      base::bind_symbol(library, "av_packet_alloc", api.packet_alloc) &&
      base::bind_symbol(library, "av_packet_free", api.packet_free) &&
      base::bind_symbol(library, "av_new_packet", api.new_packet) &&
      base::bind_symbol(library, "av_packet_unref", api.packet_unref);
  if (!complete) return std::unexpected(std::string(kAvcodecName) + ": a function is missing");
  return api;
}

}  // namespace

std::expected<const AvCodecApi*, std::string> avcodec_api() {
  static const std::expected<AvCodecApi, std::string> api = open_library();
  if (!api) return std::unexpected(api.error());
  return &*api;
}

void start_avcodec_preload() {
  try {
    std::thread([] { (void)avcodec_api(); }).detach();
  } catch (...) {
    // No thread: the first session opens the library.
  }
}

}  // namespace quonvel::codec
