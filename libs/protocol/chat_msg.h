#pragma once
// Chat messages (payload of AppMessageKind::Chat).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/wire.h"

namespace quonvel::protocol {

// The longest chat text one message carries, in bytes: the sender cuts a longer one, and the
// chat box takes no more, so the operator never sees a text the customer did not get.
inline constexpr std::size_t kChatTextMax = 1200;

struct ChatMsg {
  struct Text {
    std::uint32_t id = 0;
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Ack {
    std::uint32_t id = 0;
    bool operator==(const Ack&) const = default;
  };
  using Variant = std::variant<Text, Ack>;  // index is the wire tag

  Variant value;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ChatMsg(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  bool operator==(const ChatMsg&) const = default;
};

Bytes encode_chat_msg(const ChatMsg& msg);

// Either variant, for a side that receives both. Absent when a field is missing, the declared
// text does not fit or is not UTF-8, or the tag is unknown; bytes after the fields are ignored.
std::optional<ChatMsg> decode_chat_msg(ByteView payload);

// What the viewer takes from a received chat message: only text (an acknowledgement coming
// the other way is dropped).
std::optional<ChatMsg::Text> read_incoming_chat(ByteView payload);

}  // namespace quonvel::protocol
