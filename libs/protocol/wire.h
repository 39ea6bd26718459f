#pragma once
// Byte-level conventions shared by every session message: big-endian integers, a one-byte tag,
// fields in order, and two length-prefixed text forms (u32 "long" and u16 "short").
//
// Readers never read past the end of the message: each returns an empty optional when its field
// does not fit, and decoders stop at the first such result and drop the whole message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The reading state over one received message. The bytes are not owned.
struct ByteCursor {
  ByteView bytes;
  std::uint64_t pos = 0;

  explicit ByteCursor(ByteView b, std::uint64_t p = 0) : bytes(b), pos(p) {}
  std::uint64_t remaining() const { return pos >= bytes.size() ? 0 : bytes.size() - pos; }
};

std::optional<std::uint8_t> read_u8(ByteCursor& c);
std::optional<std::uint16_t> read_u16_be(ByteCursor& c);
std::optional<std::uint32_t> read_u32_be(ByteCursor& c);
std::optional<std::uint64_t> read_u64_be(ByteCursor& c);
// A u32 length, then that many bytes copied out.
std::optional<Bytes> read_bytes_u32(ByteCursor& c);
// The long text form; ill-formed UTF-8 is absent.
std::optional<std::string> read_string_u32(ByteCursor& c);
// The short text form, strict: missing length, short bytes or ill-formed UTF-8 are absent.
std::optional<std::string> read_str_u16(ByteCursor& c);
// The short text form where every failure gives "". When the declared text does not fit or is
// ill-formed, pos still moves past its declared end, so every later read of the message fails.
std::string read_str_u16_lenient(ByteCursor& c);

void put_u8(Bytes& out, std::uint8_t v);
void put_u16_be(Bytes& out, std::uint16_t v);
void put_u32_be(Bytes& out, std::uint32_t v);
void put_u64_be(Bytes& out, std::uint64_t v);
// The long form; the length field holds the low 32 bits of the byte count.
void write_bytes_u32(Bytes& out, ByteView bytes);
void write_bytes_u32(Bytes& out, std::string_view text);
// The short form of at most `max` bytes, cut back so that no character is split.
void write_str_u16_capped(Bytes& out, std::string_view text, std::size_t max);

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace quonvel::protocol
