/*
 * Pins the chat wire format with exact byte strings and runs a table of well-formed and malformed
 * payloads through read_incoming_chat, expecting the text or nothing.
 */
#include "protocol/chat_msg.h"

#include <gtest/gtest.h>

namespace quonvel::protocol {
namespace {

TEST(ChatMsg, GoldenBytes) {
  Bytes text = encode_chat_msg(ChatMsg::Text{5, "\xEC\x95\x88\xEB\x85\x95"});
  // Tag 0, id 5 as four big-endian bytes, text length 6, then the six text bytes as given.
  EXPECT_EQ(text, (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 6, 0xEC, 0x95, 0x88, 0xEB, 0x85, 0x95}));
  EXPECT_EQ(encode_chat_msg(ChatMsg::Ack{0x01020304}), (Bytes{1, 1, 2, 3, 4}));
  EXPECT_EQ(encode_chat_msg(ChatMsg::Text{1, ""}), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(ChatMsg, ReadingRules) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<ChatMsg::Text> incoming;
  } cases[] = {
      {"text", {0, 0, 0, 0, 9, 0, 0, 0, 2, 'h', 'i'}, ChatMsg::Text{9, "hi"}},
      {"extra bytes ignored", {0, 0, 0, 0, 9, 0, 0, 0, 1, 'h', 'i'}, ChatMsg::Text{9, "h"}},
      {"declared length beyond the bytes", {0, 0, 0, 0, 9, 0, 0, 0, 3, 'h', 'i'}, std::nullopt},
      {"huge declared length", {0, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF, 'h'}, std::nullopt},
      {"not UTF-8", {0, 0, 0, 0, 9, 0, 0, 0, 2, 0xC0, 0x80}, std::nullopt},
      {"no length", {0, 0, 0, 0, 9}, std::nullopt},
      {"short id", {0, 0, 0}, std::nullopt},
      {"acknowledgement is dropped", {1, 0, 0, 0, 9}, std::nullopt},
      {"unknown tag", {2, 0, 0, 0, 9}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  // Each case prints its name on failure; "extra bytes ignored" declares length 1, so only 'h' is
  // read and the trailing 'i' is left.
  for (const Case& c : cases) EXPECT_EQ(read_incoming_chat(c.payload), c.incoming) << c.name;

  // A side that receives acknowledgements decodes them.
  EXPECT_EQ(decode_chat_msg(Bytes{1, 0, 0, 0, 9}), ChatMsg(ChatMsg::Ack{9}));
  // Only three id bytes follow the acknowledgement tag, so the id read fails.
  EXPECT_FALSE(decode_chat_msg(Bytes{1, 0, 0, 9}));
}

}  // namespace
}  // namespace quonvel::protocol
