/*
 * Decodes, checks, repairs, trims and cuts UTF-8 text, all through one strict decoder that accepts
 * only well-formed sequences and reports a length of 0 for anything else. The callers differ only
 * in what they do with a 0. decode_utf8 and to_valid_utf8 put U+FFFD in place of that byte and
 * move on by one byte. is_valid_utf8 stops at once. trim_white_space counts the byte as a
 * non-white character.
 */
#include "base/utf8.h"

namespace quonvel::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence starting at `pos`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // Lead bytes C0 and C1 are left out because they could only start an overlong 2-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, under 0x800), values past U+10FFFF (F4 90 80 80
  // gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  char32_t cp = 0;
  std::size_t len = sequence_length(s, pos, cp);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp;
    std::size_t len = sequence_length(s, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Example: U+00E9 becomes 0xC0|0x03 = C3 followed by 0x80|0x29 = A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp;
    std::size_t len = sequence_length(s, pos, cp);
    // Each bad byte is replaced on its own, so a 3-byte sequence cut off after E2 82 becomes two
    // U+FFFD.
    if (len == 0) {
      append_utf8(out, kReplacement);
      ++pos;
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  // Leading: walk forward while the next character is white space.
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t len = sequence_length(s, start, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    start += len;
  }
  // Trailing: find the end of the last non-white character.
  std::size_t end = start;
  for (std::size_t pos = start; pos < s.size();) {
    char32_t cp;
    std::size_t len = sequence_length(s, pos, cp);
    // A byte that does not decode counts as content, so the trimmed view extends past it.
    if (len == 0) {
      ++pos;
      end = pos;
      continue;
    }
    pos += len;
    if (!is_unicode_white_space(cp)) end = pos;
  }
  return s.substr(start, end - start);
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Moves back over continuation bytes so the cut falls on a lead byte. Example: "aé" is 61 C3 A9;
  // with max_bytes 2, s[2] is A9, so cut becomes 1 and the result is "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace quonvel::base
