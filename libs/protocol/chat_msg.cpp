/*
 * Encodes and decodes chat messages as one tag byte (the variant index), a big-endian 32-bit id
 * and, for text only, a length-prefixed string; read_incoming_chat narrows a decode to text.
 */
#include "protocol/chat_msg.h"

namespace quonvel::protocol {

Bytes encode_chat_msg(const ChatMsg& msg) {
  Bytes out;
  out.push_back(msg.tag());
  if (const auto* t = std::get_if<ChatMsg::Text>(&msg.value)) {
    // One tag byte, four id bytes and four length bytes precede the text, hence 9.
    out.reserve(9 + t->text.size());
    put_u32_be(out, t->id);
    write_bytes_u32(out, std::string_view(t->text));
  } else {
    put_u32_be(out, std::get<ChatMsg::Ack>(msg.value).id);
  }
  return out;
}

std::optional<ChatMsg> decode_chat_msg(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  if (!tag) return std::nullopt;
  auto id = read_u32_be(c);
  if (!id) return std::nullopt;
  // The id is read before the tag is judged, so an acknowledgement needs all five bytes.
  if (*tag == 1) return ChatMsg::Ack{*id};
  if (*tag != 0) return std::nullopt;
  auto text = read_string_u32(c);
  if (!text) return std::nullopt;
  return ChatMsg::Text{*id, std::move(*text)};
}

std::optional<ChatMsg::Text> read_incoming_chat(ByteView payload) {
  auto msg = decode_chat_msg(payload);
  if (!msg) return std::nullopt;
  auto* text = std::get_if<ChatMsg::Text>(&msg->value);
  if (text == nullptr) return std::nullopt;
  return std::move(*text);
}

}  // namespace quonvel::protocol
