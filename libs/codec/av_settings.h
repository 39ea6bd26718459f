#pragma once
// The libavcodec settings our decoder runs with, shared with anything that measures a bare
// libavcodec context against it.

#include <cstdint>

struct AVCodecContext;

namespace quonvel::codec {

// Pixels of a decoded picture allowed whatever the agent announced. A decoder keeps up to 16
// reference pictures plus those in flight, so a stream may make it hold some twenty pictures of
// its size: 4096 x 4096 keeps that under half a gigabyte.
inline constexpr std::int64_t kDefaultMaxPixels = std::int64_t{4096} * 4096;

// The most pixels a decoded picture may have: kDefaultMaxPixels, or the size the agent
// announced (each side rounded up to 128) when that is larger; sides above kMaxPictureSide
// count as not announced.
std::int64_t decoded_pixel_cap(std::uint32_t announced_width, std::uint32_t announced_height);

// Low delay (no frame threading, no reordering wait) and the picture-size cap for a stream
// announced at this size (0 x 0: not announced). Call on an allocated context before
// avcodec_open2.
void apply_low_delay_settings(AVCodecContext* ctx, std::uint32_t announced_width = 0,
                              std::uint32_t announced_height = 0);

}  // namespace quonvel::codec
