/*
 * Encodes and decodes control messages: one tag byte, which is the variant index, then that
 * variant's big-endian fields. Encoding visits the variant with Encoder, which appends the fields
 * in the same order that decode_fields reads them, so the two arms for a tag must change together.
 * Decoding reads the tag and dispatches to decode_fields. That returns nothing on an unknown tag
 * or a missing required field. Some trailing fields (cursor shape, phone_locked, the curtain
 * notice, the Hello texts) are read leniently and take a default when absent. Bytes left after the
 * fields are never checked.
 */
#include "protocol/control_msg.h"

#include <algorithm>
#include <type_traits>

namespace quonvel::protocol {
namespace {

using M = ControlMsg;

// Always written as exactly 0 or 1, while read_bool takes any non-zero byte as true.
void put_bool(Bytes& out, bool v) { out.push_back(v ? 1 : 0); }

// Short-form text of at most 65,535 bytes, cut so that no character is split.
void put_short_text(Bytes& out, const std::string& s) { write_str_u16_capped(out, s, 0xFFFF); }

// Functor for std::visit: each overload appends only the fields that follow the tag, in wire
// order, and the variants without fields add nothing.
struct Encoder {
  Bytes& out;
  void operator()(const M::RequestKeyframe&) {}
  void operator()(const M::SetBitrate& m) { put_u32_be(out, m.bps); }
  void operator()(const M::SetFps& m) { put_u16_be(out, m.fps); }
  void operator()(const M::ScreenSize& m) {
    put_u16_be(out, m.a);
    put_u16_be(out, m.b);
  }
  void operator()(const M::CursorPos& m) {
    put_u16_be(out, m.x);
    put_u16_be(out, m.y);
    put_bool(out, m.visible);
    put_u8(out, m.shape);
  }
  void operator()(const M::SendSas&) {}
  void operator()(const M::SelectMonitor& m) { put_u8(out, m.index); }
  void operator()(const M::Signal7&) {}
  void operator()(const M::MonitorList& m) {
    // The cap keeps the count within one byte: with 300 monitors, the count 255 and only the first
    // 255 entries are written.
    std::size_t n = std::min(m.monitors.size(), kMonitorListMax);
    put_u8(out, m.current);
    put_u8(out, static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      const MonitorInfo& mi = m.monitors[i];
      put_u8(out, mi.index);
      put_u16_be(out, mi.width);
      put_u16_be(out, mi.height);
      put_bool(out, mi.primary);
    }
  }
  // Both texts are written capped, and decoding reads them leniently, so a bad or cut text gives
  // an empty string rather than dropping the message.
  void operator()(const M::Hello& m) {
    put_u32_be(out, m.value);
    put_short_text(out, m.name);
    put_short_text(out, m.detail);
  }
  void operator()(const M::Av1Support& m) { put_bool(out, m.supported); }
  void operator()(const M::SessionEnd&) {}
  void operator()(const M::SetAudio& m) { put_bool(out, m.enabled); }
  void operator()(const M::SetGamingMode& m) { put_bool(out, m.enabled); }
  void operator()(const M::SetCurtain& m) {
    put_bool(out, m.enabled);
    put_short_text(out, m.notice);
  }
  void operator()(const M::RequestThumbnails& m) { put_u16_be(out, m.width); }
  void operator()(const M::MonitorThumbnail& m) {
    put_u8(out, m.monitor);
    put_u16_be(out, m.a);
    put_u16_be(out, m.b);
    write_bytes_u32(out, ByteView(m.image));
  }
  void operator()(const M::PeerKind& m) { put_u8(out, m.kind); }
  void operator()(const M::SharePaused& m) {
    put_bool(out, m.paused);
    put_bool(out, m.phone_locked);
  }
  void operator()(const M::MobileNavKey& m) { put_u8(out, m.key); }
  void operator()(const M::MobileControl& m) { put_bool(out, m.enabled); }
  void operator()(const M::CaptureSlow& m) {
    put_u8(out, m.flag);
    put_u8(out, m.value);
  }
  void operator()(const M::Signal22&) {}
  void operator()(const M::Signal23&) {}
  void operator()(const M::WindowInfo& m) {
    // Path and title have their own smaller caps (260 and 200 bytes) and are decoded strictly.
    write_str_u16_capped(out, m.path, kWindowPathMax);
    write_str_u16_capped(out, m.title, kWindowTitleMax);
  }
};

// Empty only when the cursor has no byte left.
std::optional<bool> read_bool(ByteCursor& c) {
  auto v = read_u8(c);
  if (!v) return std::nullopt;
  return *v != 0;
}

// Each case reads fields in Encoder order. The chained reads (x ? read : nullopt) stop at the
// first missing field, so one check covers the whole chain.
std::optional<ControlMsg> decode_fields(std::uint8_t tag, ByteCursor& c) {
  switch (tag) {
    case 0:
      return M::RequestKeyframe{};
    case 1: {
      auto bps = read_u32_be(c);
      if (!bps) return std::nullopt;
      return M::SetBitrate{*bps};
    }
    case 2: {
      auto fps = read_u16_be(c);
      if (!fps) return std::nullopt;
      return M::SetFps{*fps};
    }
    case 3: {
      auto a = read_u16_be(c);
      auto b = a ? read_u16_be(c) : std::nullopt;
      if (!b) return std::nullopt;
      return M::ScreenSize{*a, *b};
    }
    case 4: {
      auto x = read_u16_be(c);
      auto y = x ? read_u16_be(c) : std::nullopt;
      auto visible = y ? read_bool(c) : std::nullopt;
      if (!visible) return std::nullopt;
      // Older senders stop before the shape byte.
      auto shape = read_u8(c);
      // Example: 04 00 01 00 02 01 has no shape byte and gives CursorPos{1, 2, true, 0}.
      return M::CursorPos{*x, *y, *visible, shape.value_or(0)};
    }
    case 5:
      return M::SendSas{};
    case 6: {
      auto index = read_u8(c);
      if (!index) return std::nullopt;
      return M::SelectMonitor{*index};
    }
    case 7:
      return M::Signal7{};
    case 8: {
      auto current = read_u8(c);
      auto count = current ? read_u8(c) : std::nullopt;
      if (!count) return std::nullopt;
      // Checked before allocating: every entry is 6 bytes.
      if (c.remaining() < std::uint64_t{*count} * 6) return std::nullopt;
      M::MonitorList list{*current, {}};
      list.monitors.reserve(*count);
      for (unsigned i = 0; i < *count; ++i) {
        MonitorInfo mi;
        mi.index = *read_u8(c);
        mi.width = *read_u16_be(c);
        mi.height = *read_u16_be(c);
        mi.primary = *read_u8(c) != 0;
        list.monitors.push_back(mi);
      }
      return list;
    }
    case 9: {
      auto value = read_u32_be(c);
      if (!value) return std::nullopt;
      // A lenient read gives an empty string on a bad or short field instead of failing. A bad
      // name still lets a following valid detail be read, as the reading-rule tests show.
      std::string name = read_str_u16_lenient(c);
      std::string detail = read_str_u16_lenient(c);
      return M::Hello{*value, std::move(name), std::move(detail)};
    }
    case 10: {
      auto v = read_bool(c);
      if (!v) return std::nullopt;
      return M::Av1Support{*v};
    }
    case 11:
      return M::SessionEnd{};
    case 12: {
      auto v = read_bool(c);
      if (!v) return std::nullopt;
      return M::SetAudio{*v};
    }
    case 13: {
      auto v = read_bool(c);
      if (!v) return std::nullopt;
      return M::SetGamingMode{*v};
    }
    case 14: {
      auto enabled = read_bool(c);
      if (!enabled) return std::nullopt;
      // The notice is optional: absent, cut short or not UTF-8 gives none.
      auto notice = read_str_u16(c);
      return M::SetCurtain{*enabled, notice.value_or(std::string())};
    }
    case 15: {
      auto width = read_u16_be(c);
      if (!width) return std::nullopt;
      return M::RequestThumbnails{*width};
    }
    case 16: {
      auto monitor = read_u8(c);
      auto a = monitor ? read_u16_be(c) : std::nullopt;
      auto b = a ? read_u16_be(c) : std::nullopt;
      // The image has a 32-bit length prefix; a length beyond the remaining bytes fails the read
      // and drops the message.
      auto image = b ? read_bytes_u32(c) : std::nullopt;
      if (!image) return std::nullopt;
      return M::MonitorThumbnail{*monitor, *a, *b, std::move(*image)};
    }
    case 17: {
      auto kind = read_u8(c);
      if (!kind) return std::nullopt;
      return M::PeerKind{*kind};
    }
    case 18: {
      auto paused = read_bool(c);
      if (!paused) return std::nullopt;
      auto locked = read_bool(c);  // older senders stop before it
      // A lone paused byte gives phone_locked false.
      return M::SharePaused{*paused, locked.value_or(false)};
    }
    case 19: {
      auto key = read_u8(c);
      if (!key) return std::nullopt;
      return M::MobileNavKey{*key};
    }
    case 20: {
      auto v = read_bool(c);
      if (!v) return std::nullopt;
      return M::MobileControl{*v};
    }
    case 21: {
      auto flag = read_u8(c);
      auto value = flag ? read_u8(c) : std::nullopt;
      if (!value) return std::nullopt;
      return M::CaptureSlow{*flag, *value};
    }
    case 22:
      return M::Signal22{};
    case 23:
      return M::Signal23{};
    case 24: {
      auto path = read_str_u16(c);
      // Unlike Hello, both strings are strict: a bad or cut path or title drops the whole message.
      auto title = path ? read_str_u16(c) : std::nullopt;
      if (!title) return std::nullopt;
      return M::WindowInfo{std::move(*path), std::move(*title)};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

Bytes encode_control_msg(const ControlMsg& msg) {
  Bytes out;
  // Eight bytes cover the tag and fields of most fixed-size variants; longer messages grow the
  // vector.
  out.reserve(8);
  out.push_back(msg.tag());
  std::visit(Encoder{out}, msg.value);
  return out;
}

std::optional<ControlMsg> decode_control_msg(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  // An empty payload yields no tag and decodes to nothing; callers tell it apart with
  // is_control_keep_alive.
  if (!tag) return std::nullopt;  // keep-alive
  return decode_fields(*tag, c);
}

}  // namespace quonvel::protocol
