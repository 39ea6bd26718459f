#pragma once
// One decoded picture as it travels from the receive thread to the renderer.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quonvel::codec {

// The planes of a planar 4:2:0 picture that stays in the decoder's memory: `width` luma samples
// a row at data[0], width / 2 U and V samples a row at data[1] and data[2], each plane's rows
// stride[i] bytes apart. `owner` holds the decoder's reference to that memory, so the planes
// stay valid and unchanged for as long as any copy of them lives, on any thread.
struct PicturePlanes {
  const std::uint8_t* data[3] = {};
  std::int32_t stride[3] = {};
  std::shared_ptr<const void> owner;
};

// A picture of even width and height, held one of two ways. Packed: `bytes` is NV12 with rows
// packed tightly, width * height luma bytes, then width * height / 2 bytes of interleaved U,V
// (bytes.size() == width * height * 3 / 2). Planar: `planes` is set and `bytes` is empty; the
// decoder's own frame is passed on as it is, which saves packing 3 MB a 1080p picture on the
// receive thread (the renderer uploads the luma rows as they are and interleaves the chroma).
struct DecodedFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<PicturePlanes> planes;
};

}  // namespace quonvel::codec
