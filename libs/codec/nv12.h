#pragma once
// Pure picture arithmetic of the decoder: which part of a decoded frame is shown, and packing
// that part into a tight NV12 DecodedFrame whatever layout the decoder produced (or passing a
// planar 4:2:0 part on in place).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "codec/decoded_frame.h"
#include "codec/decoder_error.h"

struct SwsContext;

namespace quonvel::codec {

// The largest picture side we accept from a peer's stream; anything bigger is refused before a
// byte is allocated for it.
inline constexpr std::uint32_t kMaxPictureSide = 8192;

// A display aperture as a decoder describes it. Offsets may be negative and sizes zero or odd:
// choose_crop decides whether it is usable.
struct Aperture {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// A rectangle inside a frame; everything choose_crop and visible_rect return is even.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// The crop for a frame_width x frame_height picture shown through `aperture`. An aperture is
// usable when its offsets are non-negative and its sizes positive; its offsets and sizes are
// then lowered to even numbers. No crop (nullopt) when the aperture is missing or unusable, when
// the even rectangle is empty or leaves the frame, and when it is the whole frame.
std::optional<CropRect> choose_crop(std::uint32_t frame_width, std::uint32_t frame_height,
                                    const std::optional<Aperture>& aperture);

// The rectangle that is packed: the crop, else the whole frame lowered to even sizes.
CropRect visible_rect(std::uint32_t frame_width, std::uint32_t frame_height,
                      const std::optional<CropRect>& crop);

// A decoded picture in system memory as libavcodec lays it out (planes and row strides).
struct PictureView {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* data[4] = {};
  int linesize[4] = {};
};

// Packs `rect` (even, inside the picture) of `picture` into a tight NV12 frame. NV12 is copied by
// rows, planar 4:2:0 is interleaved, any other format goes through libswscale (`sws_cache`, when
// given, keeps the conversion context between calls). Refuses pictures larger than
// kMaxPictureSide and formats libswscale cannot read. The frame's bytes are written over
// `storage` (whatever it holds), so the buffer of an earlier picture serves again instead of new
// memory.
std::expected<DecodedFrame, DecoderError> pack_nv12(const PictureView& picture, CropRect rect,
                                                    SwsContext** sws_cache = nullptr,
                                                    std::vector<std::uint8_t> storage = {});

// `rect` of a planar 4:2:0 `picture` (YUV420P or YUVJ420P) as a planar DecodedFrame that points
// into the picture's own memory, which `owner` keeps alive; nothing is copied. Refuses what
// pack_nv12 refuses, and every other format.
std::expected<DecodedFrame, DecoderError> hold_planar(const PictureView& picture, CropRect rect,
                                                      std::shared_ptr<const void> owner);

// The tight NV12 bytes of `frame` however it is held (for readers of single pictures, such as
// the screenshot); empty when a planar frame cannot be packed.
std::vector<std::uint8_t> packed_nv12(const DecodedFrame& frame);

}  // namespace quonvel::codec
