#pragma once
// The built-in pointer pictures as rows of text: 'O' opaque black, 'X' opaque white, anything
// else transparent. Width is the longest row, height the number of rows.

#include <cstdint>
#include <span>
#include <string_view>

namespace quonvel::viewer::cursors {

struct BuiltinPicture {
  std::span<const std::string_view> rows;
  std::uint32_t hotspot_x = 0, hotspot_y = 0;
};

// The picture of a shape id; the arrow for 0 and every id above 10.
BuiltinPicture builtin_picture(std::uint8_t shape);

}  // namespace quonvel::viewer::cursors
