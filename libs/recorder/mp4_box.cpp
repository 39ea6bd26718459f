/*
 * Serializes big-endian integers and ISO base media box headers into a growing byte vector.
 * begin_box writes a zero size and returns that offset. After the body is appended, end_box
 * overwrites the size with the byte count since the offset, so nested boxes must be ended
 * innermost first. read_be_u32 reads back what put_be_u32 writes.
 */
#include "recorder/mp4_box.h"

namespace quonvel::recorder {

void push_be_u16(Buffer& buf, std::uint16_t v) {
  buf.push_back(static_cast<std::uint8_t>(v >> 8));
  buf.push_back(static_cast<std::uint8_t>(v));
}

void push_be_u32(Buffer& buf, std::uint32_t v) {
  // Shifts of 24, 16, 8 and 0 emit the most significant byte first; each cast keeps only the low 8
  // bits.
  for (int shift = 24; shift >= 0; shift -= 8) buf.push_back(static_cast<std::uint8_t>(v >> shift));
}

void push_be_u64(Buffer& buf, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) buf.push_back(static_cast<std::uint8_t>(v >> shift));
}

void push_bytes(Buffer& buf, std::string_view bytes) {
  buf.insert(buf.end(), bytes.begin(), bytes.end());
}

void put_be_u32(Buffer& buf, std::uint64_t at, std::uint32_t v) {
  buf[at] = static_cast<std::uint8_t>(v >> 24);
  buf[at + 1] = static_cast<std::uint8_t>(v >> 16);
  buf[at + 2] = static_cast<std::uint8_t>(v >> 8);
  buf[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint64_t begin_box(Buffer& buf, std::string_view type) {
  const std::uint64_t start = buf.size();
  push_be_u32(buf, 0);
  // A type longer than four characters is cut to four.
  push_bytes(buf, type.substr(0, 4));
  return start;
}

void write_full_box_header(Buffer& buf, std::uint8_t version, std::uint32_t flags) {
  buf.push_back(version);
  // Only the low 24 bits of flags are written.
  buf.push_back(static_cast<std::uint8_t>(flags >> 16));
  buf.push_back(static_cast<std::uint8_t>(flags >> 8));
  buf.push_back(static_cast<std::uint8_t>(flags));
}

void end_box(Buffer& buf, std::uint64_t start) {
  // The size counts from the size field itself, so the 8-byte header is included; an empty box
  // begun at 100 ends with size 8.
  put_be_u32(buf, start, static_cast<std::uint32_t>(buf.size() - start));
}

std::uint32_t read_be_u32(const std::uint8_t* p) {
  // Each byte is widened to 32 bits before shifting, so p[0] << 24 cannot overflow a promoted
  // signed int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace quonvel::recorder
