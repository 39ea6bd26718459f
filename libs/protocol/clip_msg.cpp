/*
 * Encodes and decodes clipboard messages from one field table: for_each_field hands each field of
 * a variant, in wire order, to FieldWriter when encoding and to FieldReader when decoding, after a
 * tag byte that is the variant index. Decoding picks the alternative by tag through a compile-time
 * chain over the variant and then checks Text for UTF-8. next_clip_gen hands out the viewer's
 * generation numbers.
 */
#include "protocol/clip_msg.h"

#include <type_traits>

#include "base/utf8.h"

namespace quonvel::protocol {
namespace {

// Field lists shared by encoding and decoding: a visitor sees every field in wire order.
template <typename Msg, typename F>
void for_each_field(Msg& m, F&& f) {
  using T = std::remove_const_t<Msg>;
  using C = ClipMsg;
  if constexpr (std::is_same_v<T, C::Text>) {
    f(m.text);
  } else if constexpr (std::is_same_v<T, C::ImageOffer> || std::is_same_v<T, C::FilesBegin>) {
    f(m.gen), f(m.len);
  } else if constexpr (std::is_same_v<T, C::ImageBegin>) {
    f(m.gen), f(m.width), f(m.height), f(m.len);
  } else if constexpr (std::is_same_v<T, C::ImageChunk> || std::is_same_v<T, C::FilesChunk>) {
    f(m.gen), f(m.index), f(m.data);
  } else if constexpr (std::is_same_v<T, C::ImageAck> || std::is_same_v<T, C::FilesAck>) {
    f(m.gen), f(m.index);
  } else if constexpr (std::is_same_v<T, C::FilesOffer>) {
    f(m.gen), f(m.count), f(m.total), f(m.hash);
  } else {
    f(m.gen);  // the five-byte variants
  }
}

struct FieldWriter {
  Bytes& out;
  void operator()(std::uint32_t v) const { put_u32_be(out, v); }
  void operator()(std::uint64_t v) const { put_u64_be(out, v); }
  void operator()(const Bytes& b) const { write_bytes_u32(out, ByteView(b)); }
};

struct FieldReader {
  ByteCursor& c;
  bool ok = true;
  void operator()(std::uint32_t& v) { assign(v, read_u32_be(c)); }
  void operator()(std::uint64_t& v) { assign(v, read_u64_be(c)); }
  void operator()(Bytes& b) { assign(b, read_bytes_u32(c)); }

  template <typename T, typename Opt>
  void assign(T& target, Opt value) {
    // Once a field has failed, ok stays false and later values are not stored, so the caller
    // checks ok once after all fields.
    if (!ok) return;
    if (!value) {
      ok = false;
      return;
    }
    target = std::move(*value);
  }
};

template <std::size_t I = 0>
std::optional<ClipMsg::Body> decode_clip_body(std::uint8_t tag, ByteCursor& c) {
  if constexpr (I < std::variant_size_v<ClipMsg::Body>) {
    // Each instantiation compares the tag with its own index and defers to the next; past the last
    // index the tag matches nothing.
    if (tag != I) return decode_clip_body<I + 1>(tag, c);
    std::variant_alternative_t<I, ClipMsg::Body> m;
    FieldReader reader{c};
    for_each_field(m, reader);
    if (!reader.ok) return std::nullopt;
    return ClipMsg::Body(std::in_place_index<I>, std::move(m));
  } else {
    return std::nullopt;
  }
}

}  // namespace

Bytes encode_clip_msg(const ClipMsg& msg) {
  Bytes out;
  put_u8(out, msg.tag());
  std::visit([&out](const auto& m) { for_each_field(m, FieldWriter{out}); }, msg.body);
  return out;
}

std::optional<ClipMsg> decode_clip_msg(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  if (!tag || *tag > kClipMsgTagMax) return std::nullopt;
  auto body = decode_clip_body(*tag, c);
  if (!body) return std::nullopt;
  // Only Text gets a content check; image and file data stay raw bytes.
  if (auto* text = std::get_if<ClipMsg::Text>(&*body)) {
    std::string_view view(reinterpret_cast<const char*>(text->text.data()), text->text.size());
    if (!base::is_valid_utf8(view)) return std::nullopt;
  }
  return ClipMsg{std::move(*body)};
}

void send_clip_msg(AppMessageSink& sink, const ClipMsg& msg) {
  Bytes payload = encode_clip_msg(msg);
  sink.send(AppMessageKind::Clip, ByteView(payload));
}

std::uint32_t next_clip_gen(std::uint32_t& counter) {
  // After 0xFFFFFFFF the counter wraps to CLIP_GEN_BASE, not 0; a counter at 0 becomes 1, is
  // lifted to 0x80000000, and the next call gives 0x80000001.
  counter = counter == 0xFFFF'FFFFu ? CLIP_GEN_BASE : counter + 1;
  if (counter < CLIP_GEN_BASE) counter = CLIP_GEN_BASE;
  return counter;
}

}  // namespace quonvel::protocol
