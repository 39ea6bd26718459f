/*
 * Reads the --prepared-video text into a spec, encodes the loop of pictures once from a
 * VideoSource, and finds where a key-frame request jumps to in that loop. prepare_video asks the
 * source for spec.count pictures in order, forces a key picture at each multiple of key_every, and
 * totals the encoded size in bytes. key_at_or_after later scans the stored key flags.
 */
#include "testnet/prepared_video.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quonvel::testnet {

// Scans at most one lap, wrapping with the modulo. With 70 pictures and keys at 0, 30 and 60,
// position 61 checks 61 to 69 and then 0, and returns 0. If no picture is a key, it returns 0.
int PreparedVideo::key_at_or_after(int position) const {
  for (int i = 0; i < spec.count; ++i) {
    const int p = (position + i) % spec.count;
    if (pictures[static_cast<std::size_t>(p)].key) return p;
  }
  return 0;
}

std::expected<PreparedVideoSpec, std::string> parse_prepared_video(const std::string& text) {
  PreparedVideoSpec spec;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // Moves p to wherever from_chars stopped, even on failure. The check r.ptr != p refuses a read
  // of no digits.
  auto number = [&](int& out) {
    auto r = std::from_chars(p, end, out);
    const bool ok = r.ec == std::errc() && r.ptr != p;
    p = r.ptr;
    return ok;
  };
  // After the height, only ':' and a count may follow. "1280x720:" fails because no digits follow,
  // and "1280x720x" fails at the ':' test.
  bool ok = number(spec.width) && p != end && *p++ == 'x' && number(spec.height);
  if (ok && p != end) ok = *p++ == ':' && number(spec.count);
  ok = ok && p == end;
  // Refuses odd sizes. A count of up to 1 << kCounterBits keeps the picture numbers 0 to count-1
  // within kCounterBits bits.
  if (!ok || spec.width < 16 || spec.height < 16 || spec.width > 4096 || spec.height > 4096 ||
      spec.width % 2 || spec.height % 2 || spec.count < 1 || spec.count > (1 << kCounterBits)) {
    return std::unexpected(fmt::format(
        "--prepared-video: WxH or WxH:N (even sizes 16 to 4096, 1 to {} pictures), not {}",
        1 << kCounterBits, text));
  }
  return spec;
}

std::expected<PreparedVideo, std::string> prepare_video(const PreparedVideoSpec& spec,
                                                        std::uint64_t seed) {
  VideoSettings settings;
  settings.width = spec.width;
  settings.height = spec.height;
  settings.fps = 60;
  // Scales 10 Mbit/s by the pixel share of 3840x2160. For 1280x720 the result is
  // 10'000'000*921600/8294400 = 1'111'111. For 320x180 it is 69'444, which is raised to 1'000'000.
  // The product is formed in 64 bits before the division.
  settings.bitrate = spec.bitrate > 0
                         ? spec.bitrate
                         : std::max<std::int64_t>(1'000'000, std::int64_t{10'000'000} * spec.width *
                                                                 spec.height / (3840 * 2160));
  settings.counter = true;
  settings.threads = 0;
  settings.preset = "veryfast";
  settings.moving_share = 0.5;
  auto source = VideoSource::open(settings, seed);
  if (!source) return std::unexpected(source.error());
  PreparedVideo out;
  out.spec = spec;
  out.pictures.reserve(static_cast<std::size_t>(spec.count));
  for (int i = 0; i < spec.count; ++i) {
    // With key_every 30, pictures 0, 30 and 60 are requested as key pictures.
    auto picture = (*source)->next(i % spec.key_every == 0);
    if (!picture) return std::unexpected(picture.error());
    out.bytes += picture->data.size();
    out.pictures.push_back(std::move(*picture));
  }
  return out;
}

}  // namespace quonvel::testnet
