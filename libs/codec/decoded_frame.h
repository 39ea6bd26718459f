#pragma once
// One decoded picture as it travels from the receive thread to the renderer.

#include <cstdint>
#include <vector>

namespace quonvel::codec {

// An NV12 picture with rows packed tightly: width * height luma bytes, then width * height / 2
// bytes of interleaved U,V. Width and height are even, so bytes.size() == width * height * 3 / 2.
struct DecodedFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace quonvel::codec
