/*
 * Pins the wire byte layouts and the cursor positions after successful and failed reads, and
 * contrasts the strict and lenient short-text readers. The last two tests check app-message
 * wrapping and parsing, and the display texts of clipfiles errors.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include "protocol/app_message.h"
#include "protocol/clipfiles_error.h"

namespace quonvel::protocol {
namespace {

TEST(Readers, FixedWidthIntegersAtTheEnd) {
  Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteCursor c(b);
  EXPECT_EQ(read_u16_be(c), 0x0102u);
  EXPECT_EQ(c.pos, 2u);
  EXPECT_EQ(read_u32_be(c), 0x03040506u);  // exactly the 4 bytes needed
  EXPECT_EQ(c.pos, 6u);
  EXPECT_EQ(read_u32_be(c), std::nullopt);
  EXPECT_EQ(c.pos, 6u) << "a failed fixed-width read does not move";
  EXPECT_EQ(read_u64_be(c), std::nullopt);
  // The failed reads left the last byte in place, so read_u8 still gets it.
  EXPECT_EQ(read_u8(c), 0x07u);
  EXPECT_EQ(read_u8(c), std::nullopt);

  Bytes eight = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
  ByteCursor c8(eight);
  // The first and last bytes land at the two ends of the 64-bit value.
  EXPECT_EQ(read_u64_be(c8), 0x8000000000000001ull);
  Bytes three = {1, 2, 3};
  ByteCursor c3(three);
  EXPECT_EQ(read_u32_be(c3), std::nullopt);
  EXPECT_EQ(c3.pos, 0u);
}

TEST(Readers, LengthPrefixedForms) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::string> long_text;  // read_string_u32
    bool bytes_ok;                         // read_bytes_u32
  } cases[] = {
      {"empty", {0, 0, 0, 0}, "", true},
      {"text", {0, 0, 0, 2, 'h', 'i', 'x'}, "hi", true},
      {"length beyond end", {0, 0, 0, 3, 'h', 'i'}, std::nullopt, false},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 'h'}, std::nullopt, false},
      {"missing length", {0, 0, 1}, std::nullopt, false},
      {"not UTF-8", {0, 0, 0, 2, 0xC3, 0x28}, std::nullopt, true},
      {"surrogate", {0, 0, 0, 3, 0xED, 0xA0, 0x80}, std::nullopt, true},
  };
  // read_bytes_u32 does no UTF-8 check, so the two bad-text cases fail only as text. The "text"
  // case shows that bytes after the field are left unread.
  for (const Case& c : cases) {
    ByteCursor a(c.input);
    EXPECT_EQ(read_string_u32(a), c.long_text) << c.name;
    ByteCursor b(c.input);
    auto bytes = read_bytes_u32(b);
    EXPECT_EQ(bytes.has_value(), c.bytes_ok) << c.name;
    if (bytes) {
      // On success pos sits just past the 4-byte length and the copied bytes, which is 6 for "hi".
      EXPECT_EQ(b.pos, 4 + bytes->size()) << c.name;
    }
  }
}

TEST(Readers, ShortFormStrictAndLenient) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::string> strict;
    std::string lenient;
    std::uint64_t lenient_pos;
  } cases[] = {
      {"text", {0, 2, 'o', 'k', 0}, "ok", "ok", 4},
      {"empty", {0, 0}, "", "", 2},
      {"no length", {0}, std::nullopt, "", 0},
      {"short text", {0, 5, 'a', 'b'}, std::nullopt, "", 7},
      {"not UTF-8", {0, 1, 0xFF, 'z'}, std::nullopt, "", 3},
  };
  // lenient_pos traces each rule. "short text" declares 5 bytes at pos 2 and lands at 7, past the
  // 4-byte message. "not UTF-8" still skips its one byte and lands at 3. "no length" stays at 0
  // because reading the length itself failed.
  for (const Case& c : cases) {
    ByteCursor s(c.input);
    EXPECT_EQ(read_str_u16(s), c.strict) << c.name;
    ByteCursor l(c.input);
    EXPECT_EQ(read_str_u16_lenient(l), c.lenient) << c.name;
    EXPECT_EQ(l.pos, c.lenient_pos) << c.name;
  }
  // Past the declared end, every later read of the message fails.
  Bytes cut = {0, 9, 'a', 0, 0, 0, 1};
  // A length of 9 read at pos 2 puts pos at 11 in a 7-byte message, so remaining() is 0 for every
  // later read.
  ByteCursor c(cut);
  EXPECT_EQ(read_str_u16_lenient(c), "");
  EXPECT_EQ(read_u8(c), std::nullopt);
  EXPECT_EQ(read_str_u16(c), std::nullopt);
  EXPECT_EQ(read_str_u16_lenient(c), "");
}

TEST(Writers, BigEndianAndLongForm) {
  Bytes out;
  put_u32_be(out, 0x01020304);
  put_u64_be(out, 0x1122334455667788ull);
  write_bytes_u32(out, std::string_view("hey"));
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 3, 'h',
                        'e', 'y'}));
  // Reading back in write order confirms that the writers and readers agree field by field.
  ByteCursor c(out);
  EXPECT_EQ(read_u32_be(c), 0x01020304u);
  EXPECT_EQ(read_u64_be(c), 0x1122334455667788ull);
  EXPECT_EQ(read_string_u32(c), "hey");
}

TEST(Writers, CappedShortFormNeverSplitsACharacter) {
  const std::string han = "\xED\x95\x9C";  // one three-byte Hangul syllable
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"ab" + han, 3, "ab"},
      {"ab" + han, 4, "ab"},
      {"ab" + han, 5, "ab" + han},  // exactly max bytes: whole
      {"abc", 10, "abc"},
      {han + han, 2, ""},
      {"", 0, ""},
      {std::string(70000, 'x'), 70000, std::string(65535, 'x')},
  };
  // The cases trace the back-up loop. Max 3 and max 4 both stop inside the syllable and keep "ab".
  // With a syllable first, max 2 backs up to 0. A max of 70000 is clamped to 65535 before cutting.
  for (const Case& c : cases) {
    Bytes out;
    write_str_u16_capped(out, c.text, c.max);
    ByteCursor cur(out);
    EXPECT_EQ(read_str_u16(cur), c.kept) << c.text.size() << "/" << c.max;
    // pos reaching out.size() shows the writer emitted nothing beyond the declared length.
    EXPECT_EQ(cur.pos, out.size());
  }
}

// Wrapping puts the kind byte before the payload (Control is 3, Chat is 4) in an allocation of
// exactly the right size. Parsing accepts the lone kind byte 7 and rejects an empty message, {8,
// 1} and {0xFF}.
TEST(AppMessage, WrapAndValidity) {
  Bytes keep_alive = wrap_app_message(AppMessageKind::Control, {});
  EXPECT_EQ(keep_alive, Bytes{3});
  Bytes payload = {9, 8};
  Bytes chat = wrap_app_message(AppMessageKind::Chat, payload);
  EXPECT_EQ(chat, (Bytes{4, 9, 8}));
  EXPECT_EQ(chat.capacity(), 3u);

  auto parsed = parse_app_message(chat);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, AppMessageKind::Chat);
  EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), payload);
  EXPECT_TRUE(parse_app_message(Bytes{7}));
  EXPECT_FALSE(parse_app_message(Bytes{}));
  EXPECT_FALSE(parse_app_message(Bytes{8, 1}));
  EXPECT_FALSE(parse_app_message(Bytes{0xFF}));
}

// Both system error codes and free text are shown after "io error: ", and free text is kept byte
// for byte, including non-ASCII characters and backslashes.
TEST(ClipfilesError, DisplayTexts) {
  EXPECT_EQ(ClipfilesError::path_traversal().message(), "path traversal blocked");
  auto io = ClipfilesError::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(fmt_clipfiles_error(io), "io error: No such file or directory");
  EXPECT_EQ(ClipfilesError::io_text("절대 경로가 아님: relative\\dir").message(),
            "io error: 절대 경로가 아님: relative\\dir");
}

}  // namespace
}  // namespace quonvel::protocol
