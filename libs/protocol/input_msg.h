#pragma once
// Input messages (payload of AppMessageKind::Input): the in-memory InputEvent the application
// produces, its wire form, and text input.
//
// The in-memory tags and the wire tags differ from 7 on: in memory 7 is Key2 and 8 is Wake; on
// the wire 7 is TextInput (not an InputEvent) and 8 is Key2, and Wake is never sent.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/wire.h"

namespace quonvel::protocol {

// The tag byte of an in-memory InputEvent.
enum class InputEventTag : std::uint8_t {
  MouseMove = 0,
  MouseDown = 1,
  MouseUp = 2,
  Wheel = 3,
  KeyDown = 4,
  KeyUp = 5,
  RelativeMove = 6,
  Key2 = 7,
  Wake = 8,  // only wakes the input/control thread
};

// The tag byte of an input message on the wire.
enum class InputWireTag : std::uint8_t {
  MouseMove = 0,
  MouseDown = 1,
  MouseUp = 2,
  Wheel = 3,
  KeyDown = 4,
  KeyUp = 5,
  RelativeMove = 6,
  TextInput = 7,
  Key2 = 8,
};

// Mouse buttons as sent.
inline constexpr std::uint8_t kButtonLeft = 0;
inline constexpr std::uint8_t kButtonRight = 1;
inline constexpr std::uint8_t kButtonMiddle = 2;

// One input event in memory (12 bytes): tag, button, virtual key, and two 32-bit values whose
// meaning depends on the tag (x and y as f32 bit patterns, or wheel lines / dx and dy as i32).
struct InputEvent {
  std::uint8_t tag = 0;
  std::uint8_t button = 0;
  std::uint16_t vk = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;

  static InputEvent mouse_move(float x, float y);
  static InputEvent mouse_down(std::uint8_t button, float x, float y);
  static InputEvent mouse_up(std::uint8_t button, float x, float y);
  static InputEvent wheel(std::int32_t lines);
  static InputEvent key_down(std::uint16_t vk);
  static InputEvent key_up(std::uint16_t vk);
  static InputEvent relative_move(std::int32_t dx, std::int32_t dy);
  static InputEvent key2(std::uint8_t button, std::uint16_t vk);
  static InputEvent wake();

  float x() const { return std::bit_cast<float>(a); }
  float y() const { return std::bit_cast<float>(b); }
  std::int32_t lines() const { return static_cast<std::int32_t>(a); }
  std::int32_t dx() const { return static_cast<std::int32_t>(a); }
  std::int32_t dy() const { return static_cast<std::int32_t>(b); }

  bool operator==(const InputEvent&) const = default;
};
static_assert(sizeof(InputEvent) == 12, "InputEvent travels through channels by value");

// The wire tag an in-memory tag is sent with; absent for Wake. Tags outside 1..8 are sent as a
// pointer move.
std::optional<InputWireTag> input_wire_tag(std::uint8_t event_tag);
// The in-memory tag a wire tag decodes to; absent for TextInput and unknown tags.
std::optional<InputEventTag> input_event_tag(std::uint8_t wire_tag);

// The wire bytes of one event (capacity 12); Wake encodes to nothing and is never sent.
Bytes encode_input_event(const InputEvent& e);

// Text typed as a whole (wire tag 7): the long text form.
struct TextInput {
  std::string text;
  bool operator==(const TextInput&) const = default;
};
Bytes encode_text_input(std::string_view text);

// A received input message: an event or text input. Absent when a field is missing, the text
// is not UTF-8, or the tag is unknown. Bytes after the fields are ignored.
using InputMsg = std::variant<InputEvent, TextInput>;
std::optional<InputMsg> decode_input_msg(ByteView payload);

}  // namespace quonvel::protocol
