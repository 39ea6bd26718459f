/*
 * Checks the input codec: the exact bytes each factory encodes to, the tag tables in both
 * directions, text input alongside events, and decode round trips in which every shorter prefix is
 * refused.
 */
#include "protocol/input_msg.h"

#include <gtest/gtest.h>

#include "protocol/app_message.h"

namespace quonvel::protocol {
namespace {

TEST(InputMsg, GoldenBytesForEveryTag) {
  struct Case {
    const char* name;
    InputEvent event;
    Bytes wire;
  } cases[] = {
      {"move", InputEvent::mouse_move(0.5f, 0.25f), {0x00, 0x3F, 0, 0, 0, 0x3E, 0x80, 0, 0}},
      {"down right",
       InputEvent::mouse_down(kButtonRight, 0.5f, 0.25f),
       {0x01, 0x3F, 0, 0, 0, 0x3E, 0x80, 0, 0, 0x01}},
      {"up left",
       InputEvent::mouse_up(kButtonLeft, 1.0f, 0.0f),
       {0x02, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"wheel", InputEvent::wheel(-3), {0x03, 0xFF, 0xFF, 0xFF, 0xFD}},
      {"key down", InputEvent::key_down(0x0D), {0x04, 0x00, 0x0D}},
      {"key up", InputEvent::key_up(0xA5), {0x05, 0x00, 0xA5}},
      {"relative", InputEvent::relative_move(-2, 5), {0x06, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 5}},
      // In memory 7, on the wire 8, carrying only the low byte of the key.
      {"key2", InputEvent::key2(3, 0x1234), {0x08, 0x03, 0x34}},
      {"wake", InputEvent::wake(), {}},
      {"unknown tag is a move",
       InputEvent{9, 1, 2, 0x3F800000, 0x3F800000},
       {0x00, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes wire = encode_input_event(c.event);
    EXPECT_EQ(wire, c.wire) << c.name;
    // Holds for the empty Wake result too.
    EXPECT_GE(wire.capacity(), 12u) << c.name;
  }
}

TEST(InputMsg, TagMapping) {
  // In memory -> wire, written out in full.
  const std::optional<InputWireTag> to_wire[] = {
      InputWireTag::MouseMove,    InputWireTag::MouseDown, InputWireTag::MouseUp,
      InputWireTag::Wheel,        InputWireTag::KeyDown,   InputWireTag::KeyUp,
      InputWireTag::RelativeMove, InputWireTag::Key2,      std::nullopt,
  };
  for (std::uint8_t t = 0; t < 9; ++t) EXPECT_EQ(input_wire_tag(t), to_wire[t]) << int(t);
  EXPECT_EQ(input_wire_tag(200), InputWireTag::MouseMove);
  EXPECT_EQ(input_event_tag(7), std::nullopt) << "text input is not an event";
  EXPECT_EQ(input_event_tag(8), InputEventTag::Key2);
  EXPECT_EQ(input_event_tag(9), std::nullopt);
}

TEST(InputMsg, TextInputBesideEvents) {
  Bytes wire = encode_text_input("\xEC\x95\x88");  // one Hangul syllable
  EXPECT_EQ(wire, (Bytes{0x07, 0, 0, 0, 3, 0xEC, 0x95, 0x88}));
  auto back = decode_input_msg(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<TextInput>(*back).text, "\xEC\x95\x88");
  // The wrapped message's first byte is the kind, and Input's kind byte is 1.
  EXPECT_EQ(wrap_app_message(AppMessageKind::Input, wire)[0], 1);
}

TEST(InputMsg, DecodeRoundTripAndTruncation) {
  // The key2 case uses 0x5B, which fits in one byte, so it survives the round trip unchanged.
  const InputEvent events[] = {
      InputEvent::mouse_move(0.1f, 0.9f),
      InputEvent::mouse_down(kButtonMiddle, 0, 1),
      InputEvent::mouse_up(kButtonLeft, 0.3f, 0.3f),
      InputEvent::wheel(-120),
      InputEvent::key_down(0x15),
      InputEvent::key_up(0x19),
      InputEvent::relative_move(-7, 9),
      InputEvent::key2(1, 0x5B),
  };
  for (const InputEvent& e : events) {
    Bytes wire = encode_input_event(e);
    auto back = decode_input_msg(wire);
    ASSERT_TRUE(back) << int(e.tag);
    EXPECT_EQ(std::get<InputEvent>(*back), e);
    // n runs from 0 to size - 1, so the empty input is also refused.
    for (std::size_t n = 0; n < wire.size(); ++n) {
      EXPECT_FALSE(decode_input_msg(ByteView(wire).first(n))) << int(e.tag) << " cut at " << n;
    }
  }
  // An unknown wire tag, a text byte that is not UTF-8, and a length of 5 with only one byte
  // present.
  EXPECT_FALSE(decode_input_msg(Bytes{0x09, 0, 0}));
  EXPECT_FALSE(decode_input_msg(Bytes{0x07, 0, 0, 0, 1, 0xFF})) << "not UTF-8";
  EXPECT_FALSE(decode_input_msg(Bytes{0x07, 0, 0, 0, 5, 'a'})) << "text cut short";
}

}  // namespace
}  // namespace quonvel::protocol
