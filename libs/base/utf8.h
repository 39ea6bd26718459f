#pragma once
// UTF-8 helpers for text that comes from users and peers.

#include <cstdint>
#include <string>
#include <string_view>

namespace quonvel::base {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Replaces each ill-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Whether `cp` has the Unicode White_Space property (U+00A0 and U+3000 included).
bool is_unicode_white_space(char32_t cp);

// `s` without leading and trailing White_Space characters. Ill-formed input is trimmed by bytes
// only where it is ASCII white space.
std::string_view trim_white_space(std::string_view s);

// The longest prefix of `s` that is at most `max_bytes` long and does not split a character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Decodes one code point at `pos`; returns the code point and advances `pos`, or returns
// U+FFFD and advances one byte on an ill-formed sequence.
char32_t decode_utf8(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quonvel::base
