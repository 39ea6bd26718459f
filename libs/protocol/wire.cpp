/*
 * Implements the cursor readers and their matching writers for big-endian integers and for the two
 * length-prefixed text forms. Fixed-width reads check remaining() before touching any byte, so a
 * failed one leaves pos unchanged. A length-prefixed reader that fails after reading its prefix
 * has still moved pos past that prefix. Text is copied out only after it passes the UTF-8 check,
 * and every writer appends to the caller's buffer.
 */
#include "protocol/wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/utf8.h"

namespace quonvel::protocol {
namespace {

// Reads `n` bytes big-endian; leaves pos alone when they do not fit.
template <typename T>
std::optional<T> read_be(ByteCursor& c) {
  constexpr std::size_t n = sizeof(T);
  if (c.remaining() < n) return std::nullopt;
  T v = 0;
  // Bytes shift in from the most significant end, so 01 02 read as u16 give 0x0102.
  for (std::size_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | c.bytes[c.pos + i]);
  c.pos += n;
  return v;
}

template <typename T>
void put_be(Bytes& out, T v) {
  // i runs from sizeof(T) - 1 down to 0, so 0x0102 written as u16 appends 01 and then 02.
  for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Callers check that len fits before calling; the view points into the message and is not a copy.
std::string_view view_at(const ByteCursor& c, std::size_t len) {
  return {reinterpret_cast<const char*>(c.bytes.data() + c.pos), len};
}

}  // namespace

std::optional<std::uint8_t> read_u8(ByteCursor& c) { return read_be<std::uint8_t>(c); }
std::optional<std::uint16_t> read_u16_be(ByteCursor& c) { return read_be<std::uint16_t>(c); }
std::optional<std::uint32_t> read_u32_be(ByteCursor& c) { return read_be<std::uint32_t>(c); }
std::optional<std::uint64_t> read_u64_be(ByteCursor& c) { return read_be<std::uint64_t>(c); }

std::optional<Bytes> read_bytes_u32(ByteCursor& c) {
  auto len = read_u32_be(c);
  // When this fails, pos has already moved past the 4-byte length.
  if (!len || c.remaining() < *len) return std::nullopt;
  auto first = c.bytes.begin() + static_cast<std::ptrdiff_t>(c.pos);
  Bytes out(first, first + *len);
  c.pos += *len;
  return out;
}

std::optional<std::string> read_string_u32(ByteCursor& c) {
  auto len = read_u32_be(c);
  if (!len || c.remaining() < *len) return std::nullopt;
  std::string_view text = view_at(c, *len);
  // The check comes before pos moves, so ill-formed text leaves pos just after its length field.
  if (!base::is_valid_utf8(text)) return std::nullopt;
  c.pos += *len;
  return std::string(text);
}

std::optional<std::string> read_str_u16(ByteCursor& c) {
  auto len = read_u16_be(c);
  if (!len || c.remaining() < *len) return std::nullopt;
  std::string_view text = view_at(c, *len);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  c.pos += *len;
  return std::string(text);
}

std::string read_str_u16_lenient(ByteCursor& c) {
  auto len = read_u16_be(c);
  if (!len) return {};
  if (c.remaining() < *len) {
    c.pos += *len;  // past the end: later reads of this message see nothing left
    return {};
  }
  std::string_view text = view_at(c, *len);
  // Unlike the strict reader, pos moves past the text before the UTF-8 check, so ill-formed text
  // is skipped and the next field still lines up.
  c.pos += *len;
  if (!base::is_valid_utf8(text)) return {};
  return std::string(text);
}

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void put_u16_be(Bytes& out, std::uint16_t v) { put_be(out, v); }
void put_u32_be(Bytes& out, std::uint32_t v) { put_be(out, v); }
void put_u64_be(Bytes& out, std::uint64_t v) { put_be(out, v); }

void write_bytes_u32(Bytes& out, ByteView bytes) {
  put_u32_be(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_bytes_u32(Bytes& out, std::string_view text) { write_bytes_u32(out, as_bytes(text)); }

void write_str_u16_capped(Bytes& out, std::string_view text, std::size_t max) {
  // The u16 field cannot say more than 65,535 whatever the caller asks for.
  max = std::min<std::size_t>(max, 0xFFFF);
  std::size_t keep = text.size();
  if (keep > max) {
    // Here keep < text.size(), so text[keep] exists. Stepping back over continuation bytes makes
    // the cut land on a character's first byte; for example "ab" plus a three-byte character with
    // max 4 backs up from 4 to 2.
    keep = max;
    while (keep > 0 && (static_cast<std::uint8_t>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  put_u16_be(out, static_cast<std::uint16_t>(keep));
  auto b = as_bytes(text.substr(0, keep));
  out.insert(out.end(), b.begin(), b.end());
}

}  // namespace quonvel::protocol
