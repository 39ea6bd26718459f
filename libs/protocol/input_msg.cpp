/*
 * Builds in-memory InputEvent values, maps their tags to and from wire tags, and converts events
 * to and from big-endian wire bytes. The factories store coordinates as f32 bit patterns and
 * signed counts as two's complement in the two u32 slots. encode_input_event translates the tag
 * through input_wire_tag and writes only the fields that kind uses. decode_input_msg reads the
 * wire tag, handles text input first, and otherwise maps the tag back through input_event_tag.
 * Wake has no wire form, and Key2 sends only the low byte of its key, so decoding can return a
 * smaller vk than was encoded.
 */
#include "protocol/input_msg.h"

namespace quonvel::protocol {
namespace {

// Fills the fields in declaration order (tag, button, vk, a, b), so a caller's argument order must
// match.
InputEvent make(InputEventTag tag, std::uint8_t button, std::uint16_t vk, std::uint32_t a,
                std::uint32_t b) {
  return InputEvent{static_cast<std::uint8_t>(tag), button, vk, a, b};
}

// Keeps the float's exact bits, e.g. 0.5f becomes 0x3F000000.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
// Two's complement reinterpretation, e.g. -3 becomes 0xFFFFFFFD; lines(), dx() and dy() cast it
// back.
std::uint32_t bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

InputEvent InputEvent::mouse_move(float x, float y) {
  return make(InputEventTag::MouseMove, 0, 0, bits(x), bits(y));
}
InputEvent InputEvent::mouse_down(std::uint8_t button, float x, float y) {
  return make(InputEventTag::MouseDown, button, 0, bits(x), bits(y));
}
InputEvent InputEvent::mouse_up(std::uint8_t button, float x, float y) {
  return make(InputEventTag::MouseUp, button, 0, bits(x), bits(y));
}
InputEvent InputEvent::wheel(std::int32_t lines) {
  return make(InputEventTag::Wheel, 0, 0, bits(lines), 0);
}
InputEvent InputEvent::key_down(std::uint16_t vk) {
  return make(InputEventTag::KeyDown, 0, vk, 0, 0);
}
InputEvent InputEvent::key_up(std::uint16_t vk) { return make(InputEventTag::KeyUp, 0, vk, 0, 0); }
InputEvent InputEvent::relative_move(std::int32_t dx, std::int32_t dy) {
  return make(InputEventTag::RelativeMove, 0, 0, bits(dx), bits(dy));
}
// The full 16-bit key is kept in memory, but only its low byte is encoded, e.g. 0x1234 goes out as
// 0x34.
InputEvent InputEvent::key2(std::uint8_t button, std::uint16_t vk) {
  return make(InputEventTag::Key2, button, vk, 0, 0);
}
InputEvent InputEvent::wake() { return make(InputEventTag::Wake, 0, 0, 0, 0); }

// A byte outside 0..8 matches no case and falls to the final return, so tags such as 9 or 200 are
// sent as a pointer move.
std::optional<InputWireTag> input_wire_tag(std::uint8_t event_tag) {
  switch (static_cast<InputEventTag>(event_tag)) {
    case InputEventTag::MouseDown:
      return InputWireTag::MouseDown;
    case InputEventTag::MouseUp:
      return InputWireTag::MouseUp;
    case InputEventTag::Wheel:
      return InputWireTag::Wheel;
    case InputEventTag::KeyDown:
      return InputWireTag::KeyDown;
    case InputEventTag::KeyUp:
      return InputWireTag::KeyUp;
    case InputEventTag::RelativeMove:
      return InputWireTag::RelativeMove;
    case InputEventTag::Key2:
      return InputWireTag::Key2;
    case InputEventTag::Wake:
      // Wake stays in-process; a nullopt here makes encode_input_event return no bytes.
      return std::nullopt;
    case InputEventTag::MouseMove:
      break;
  }
  return InputWireTag::MouseMove;  // 0 and anything unknown
}

// Both TextInput and unknown bytes give nullopt. decode_input_msg checks for TextInput before
// calling this.
std::optional<InputEventTag> input_event_tag(std::uint8_t wire_tag) {
  switch (static_cast<InputWireTag>(wire_tag)) {
    case InputWireTag::MouseMove:
      return InputEventTag::MouseMove;
    case InputWireTag::MouseDown:
      return InputEventTag::MouseDown;
    case InputWireTag::MouseUp:
      return InputEventTag::MouseUp;
    case InputWireTag::Wheel:
      return InputEventTag::Wheel;
    case InputWireTag::KeyDown:
      return InputEventTag::KeyDown;
    case InputWireTag::KeyUp:
      return InputEventTag::KeyUp;
    case InputWireTag::RelativeMove:
      return InputEventTag::RelativeMove;
    case InputWireTag::Key2:
      return InputEventTag::Key2;
    case InputWireTag::TextInput:
      break;
  }
  return std::nullopt;
}

Bytes encode_input_event(const InputEvent& e) {
  Bytes out;
  // The largest event is a mouse press: 1 tag byte, 4 + 4 coordinate bytes and 1 button byte, 10
  // in all, so 12 is always enough. Even Wake's empty result keeps this capacity.
  out.reserve(12);
  auto wire = input_wire_tag(e.tag);
  if (!wire) return out;
  out.push_back(static_cast<std::uint8_t>(*wire));
  switch (*wire) {
    case InputWireTag::MouseMove:
      put_u32_be(out, e.a);
      put_u32_be(out, e.b);
      break;
    case InputWireTag::MouseDown:
    case InputWireTag::MouseUp:
      put_u32_be(out, e.a);
      put_u32_be(out, e.b);
      put_u8(out, e.button);
      break;
    case InputWireTag::Wheel:
      put_u32_be(out, e.a);
      break;
    case InputWireTag::KeyDown:
    case InputWireTag::KeyUp:
      put_u16_be(out, e.vk);
      break;
    case InputWireTag::RelativeMove:
      put_u32_be(out, e.a);
      put_u32_be(out, e.b);
      break;
    case InputWireTag::Key2:
      put_u8(out, e.button);
      // Drops the high byte of vk; the receiver rebuilds vk from this one byte.
      put_u8(out, static_cast<std::uint8_t>(e.vk & 0xFF));
      break;
    // input_wire_tag never returns TextInput, so this case only completes the switch.
    case InputWireTag::TextInput:
      break;  // not an event
  }
  return out;
}

Bytes encode_text_input(std::string_view text) {
  Bytes out;
  // 1 tag byte plus a 4-byte length, then the text bytes.
  out.reserve(5 + text.size());
  put_u8(out, static_cast<std::uint8_t>(InputWireTag::TextInput));
  write_bytes_u32(out, text);
  return out;
}

std::optional<InputMsg> decode_input_msg(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  if (!tag) return std::nullopt;
  // Checked before input_event_tag, which would refuse tag 7.
  if (*tag == static_cast<std::uint8_t>(InputWireTag::TextInput)) {
    auto text = read_string_u32(c);
    if (!text) return std::nullopt;
    return TextInput{std::move(*text)};
  }
  auto event_tag = input_event_tag(*tag);
  if (!event_tag) return std::nullopt;
  InputEvent e;
  e.tag = static_cast<std::uint8_t>(*event_tag);
  switch (*event_tag) {
    case InputEventTag::MouseMove:
    case InputEventTag::RelativeMove:
    case InputEventTag::MouseDown:
    case InputEventTag::MouseUp: {
      auto a = read_u32_be(c);
      // b is read only when a succeeded, so the one check on b covers both reads.
      auto b = a ? read_u32_be(c) : std::nullopt;
      if (!b) return std::nullopt;
      e.a = *a;
      e.b = *b;
      // Only presses and releases end with a button byte; both kinds of move stop after the two
      // values.
      if (*event_tag == InputEventTag::MouseDown || *event_tag == InputEventTag::MouseUp) {
        auto button = read_u8(c);
        if (!button) return std::nullopt;
        e.button = *button;
      }
      break;
    }
    case InputEventTag::Wheel: {
      auto a = read_u32_be(c);
      if (!a) return std::nullopt;
      e.a = *a;
      break;
    }
    case InputEventTag::KeyDown:
    case InputEventTag::KeyUp: {
      auto vk = read_u16_be(c);
      if (!vk) return std::nullopt;
      e.vk = *vk;
      break;
    }
    case InputEventTag::Key2: {
      auto button = read_u8(c);
      // Same chaining: vk is read only after the button byte, so one check covers both.
      auto vk = button ? read_u8(c) : std::nullopt;
      if (!vk) return std::nullopt;
      e.button = *button;
      e.vk = *vk;
      break;
    }
    // input_event_tag never yields Wake, so this is unreachable and only keeps the switch
    // complete.
    case InputEventTag::Wake:
      return std::nullopt;
  }
  // Any bytes after the fields are left unread.
  return e;
}

}  // namespace quonvel::protocol
