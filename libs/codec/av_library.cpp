#include "codec/av_library.h"

#include <dlfcn.h>

#include <thread>

extern "C" {
#include <libavutil/macros.h>
}

namespace quonvel::codec {
namespace {

// The soname of the major version the headers describe.
constexpr const char* kAvcodecName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

template <typename Fn>
bool bind_symbol(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

std::expected<AvCodecApi, std::string> open_library() {
  // Every symbol is bound now, on the opening thread, not at a session's first calls. The
  // library stays loaded for the life of the process.
  void* library = ::dlopen(kAvcodecName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : std::string(kAvcodecName));
  }
  AvCodecApi api{};
  const bool complete =
      bind_symbol(library, "avcodec_find_decoder_by_name", api.find_decoder_by_name) &&
      bind_symbol(library, "avcodec_alloc_context3", api.alloc_context3) &&
      bind_symbol(library, "avcodec_free_context", api.free_context) &&
      bind_symbol(library, "avcodec_open2", api.open2) &&
      bind_symbol(library, "avcodec_send_packet", api.send_packet) &&
      bind_symbol(library, "avcodec_receive_frame", api.receive_frame) &&
      bind_symbol(library, "av_packet_alloc", api.packet_alloc) &&
      bind_symbol(library, "av_packet_free", api.packet_free) &&
      bind_symbol(library, "av_new_packet", api.new_packet) &&
      bind_symbol(library, "av_packet_unref", api.packet_unref);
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
