#pragma once
// Building blocks for ISO base media boxes: a box is a big-endian 32-bit size (header included)
// and a four-character type, a full box adds a version byte and 24-bit flags. Boxes are opened
// with a size placeholder and closed innermost first.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quonvel::recorder {

using Buffer = std::vector<std::uint8_t>;

void push_be_u16(Buffer& buf, std::uint16_t v);
void push_be_u32(Buffer& buf, std::uint32_t v);
void push_be_u64(Buffer& buf, std::uint64_t v);
void push_bytes(Buffer& buf, std::string_view bytes);
void put_be_u32(Buffer& buf, std::uint64_t at, std::uint32_t v);

// Appends a zero size and `type` (four bytes); returns the box's offset in `buf`.
std::uint64_t begin_box(Buffer& buf, std::string_view type);
void write_full_box_header(Buffer& buf, std::uint8_t version, std::uint32_t flags);
// Writes the box's final size over its placeholder.
void end_box(Buffer& buf, std::uint64_t start);

std::uint32_t read_be_u32(const std::uint8_t* p);

}  // namespace quonvel::recorder
