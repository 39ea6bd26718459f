/*
 * Decodes one gateway text frame into a ServerMsg. parse_server_msg reads the frame with the
 * depth-limited tree reader. It finds the tag either in the "type" field of an object or as the
 * first element of an array, and maps it through kServerTags to a variant index.
 * deserialize_server_msg then fills that alternative with fill, which uses collect to pick fields
 * by name or position and the read overloads to convert each one. Wrong kinds, out-of-range
 * numbers and duplicated named fields are refused, and each failure becomes a DecodeFailure with a
 * short reason.
 */
#include "client_core/server_msg.h"

#include <array>
#include <limits>
#include <type_traits>

#include "base/json_tree.h"

namespace quonvel::client_core {
namespace {

using base::JsonNode;
using base::read_json_tree;
using Kind = JsonNode::Kind;
using M = ServerMsg;

// Position i names alternative i of ServerMsg::Value, and the same i selects the case in
// deserialize_server_msg, so all three orders must stay the same.
constexpr std::array<std::string_view, std::variant_size_v<ServerMsg::Value>> kServerTags = {
    "gate_assigned",
    "gate_unavailable",
    "key_gate",
    "key_gate_not_found",
    "login_ok",
    "console_session",
    "login_otp_required",
    "login_failed",
    "issued",
    "rejected",
    "peer",
    "peer_resuming",
    "error",
    "device_registered",
    "device_limit_exceeded",
    "device_list_result",
    "device_removed",
    "device_renamed",
    "device_launch",
    "device_ready",
    "wol_request",
    "wake_result",
    "webrtc_offer",
    "webrtc_answer",
    "webrtc_ice",
    "webrtc_resume_token",
    "webrtc_resumed",
    "webrtc_resume_failed",
    "gamepad_layouts",
    "gamepad_saved",
    "gamepad_deleted"};

// Conversions of one field value. Each accepts exactly the JSON kinds its field allows.
bool read(const JsonNode& n, std::string& out);
bool read(const JsonNode& n, std::optional<std::string>& out);
bool read(const JsonNode& n, bool& out);
bool read(const JsonNode& n, std::int64_t& out);
template <typename U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) bool read(const JsonNode& n, U& out);
bool read(const JsonNode& n, std::optional<std::uint32_t>& out);
bool read(const JsonNode& n, Candidates& out);
bool read(const JsonNode& n, IceServers& out);
bool read(const JsonNode& n, std::optional<IceServers>& out);
bool read(const JsonNode& n, DeviceEntry& out);
bool read(const JsonNode& n, GamepadLayoutEntry& out);
template <typename T>
bool read(const JsonNode& n, std::vector<T>& out);

// Finds the fields of a record or message: by exact key in an object (other keys dropped, a
// field twice refused), or by position in an array starting at `first` (at least `required`
// and at most names.size() elements). Absent fields are left null.
template <std::size_t N>
bool collect(const JsonNode& src, std::size_t first, const std::array<std::string_view, N>& names,
             std::size_t required, std::array<const JsonNode*, N>& slots) {
  // Every slot starts null, so a field that is never matched stays absent.
  slots.fill(nullptr);
  if (src.kind == Kind::Object) {
    // Keys not in names, "type" among them, are skipped. A named key seen twice fails the whole
    // record, while unknown keys may repeat.
    for (std::size_t e = 0; e < src.keys.size(); ++e) {
      for (std::size_t f = 0; f < N; ++f) {
        if (src.keys[e] != names[f]) continue;
        if (slots[f] != nullptr) return false;
        slots[f] = &src.items[e];
        break;
      }
    }
    // Only the first `required` names must be present; later ones may be missing.
    for (std::size_t f = 0; f < required; ++f) {
      if (slots[f] == nullptr) return false;
    }
    return true;
  }
  if (src.kind == Kind::Array) {
    // Counts the elements after the tag. Callers pass first 0 for records and 1 only once the root
    // array is known to be non-empty. Example: ["rejected","busy"] gives a count of 1, for the
    // single field reason.
    std::size_t count = src.items.size() - first;
    // More elements than fields is refused, unlike extra keys in an object.
    if (count < required || count > N) return false;
    for (std::size_t f = 0; f < count; ++f) slots[f] = &src.items[first + f];
    return true;
  }
  // Scalars never hold a record.
  return false;
}

// Collects and converts the fields given in declaration order; the first `required` of them
// must be present, the others keep the default already in `fields`.
template <typename... F>
bool fill(const JsonNode& src, std::size_t first,
          const std::array<std::string_view, sizeof...(F)>& names, std::size_t required,
          F&... fields) {
  std::array<const JsonNode*, sizeof...(F)> slots;
  if (!collect(src, first, names, required, slots)) return false;
  std::size_t i = 0;
  // Reads field i from slot i, left to right. The fold stops at the first read that fails, and
  // absent slots keep the field's existing default. i advances only after each success, which
  // keeps it in step with the pack.
  return ((slots[i] == nullptr || read(*slots[i], fields) ? (++i, true) : false) && ...);
}

bool read(const JsonNode& n, std::string& out) {
  if (n.kind != Kind::String) return false;
  out = n.text;
  return true;
}

bool read(const JsonNode& n, std::optional<std::string>& out) {
  // JSON null clears an optional string; null is accepted only by the optional overloads.
  if (n.kind == Kind::Null) {
    out.reset();
    return true;
  }
  if (n.kind != Kind::String) return false;
  out = n.text;
  return true;
}

bool read(const JsonNode& n, bool& out) {
  if (n.kind != Kind::Bool) return false;
  out = n.boolean;
  return true;
}

bool read(const JsonNode& n, std::int64_t& out) {
  if (n.kind == Kind::Int) {
    out = n.int_value;
    return true;
  }
  // An unsigned value is taken only up to the int64 maximum; 2^63 and above is refused rather than
  // wrapped.
  if (n.kind == Kind::Uint &&
      n.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(n.uint_value);
    return true;
  }
  return false;
}

template <typename U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) bool read(const JsonNode& n, U& out) {
  std::uint64_t v = 0;
  if (n.kind == Kind::Uint) {
    v = n.uint_value;
  } else if (n.kind == Kind::Int && n.int_value >= 0) {
    v = static_cast<std::uint64_t>(n.int_value);
  } else {
    return false;
  }
  // The range is checked against the target type: 70000 is refused for a 16-bit field.
  if (v > std::numeric_limits<U>::max()) return false;
  out = static_cast<U>(v);
  return true;
}

bool read(const JsonNode& n, std::optional<std::uint32_t>& out) {
  // Null clears the field; otherwise the value must fit in 32 bits.
  if (n.kind == Kind::Null) {
    out.reset();
    return true;
  }
  std::uint32_t v = 0;
  if (!read(n, v)) return false;
  out = v;
  return true;
}

template <typename T>
bool read(const JsonNode& n, std::vector<T>& out) {
  if (n.kind != Kind::Array) return false;
  // A failing element refuses the whole array; the partly filled vector is then dropped along with
  // the message being built.
  out.clear();
  out.reserve(n.items.size());
  for (const JsonNode& item : n.items) {
    T v{};
    if (!read(item, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

bool read(const JsonNode& n, Candidates& c) {
  // Both addresses are required.
  return fill(n, 0, {"public_addr", "local_addr"}, 2, c.public_addr, c.local_addr);
}

bool read(const JsonNode& n, IceServers& s) {
  // All four ICE fields are optional.
  return fill(n, 0, {"stun", "turn", "turn_user", "turn_pass"}, 0, s.stun, s.turn, s.turn_user,
              s.turn_pass);
}

bool read(const JsonNode& n, std::optional<IceServers>& out) {
  if (n.kind == Kind::Null) {
    out.reset();
    return true;
  }
  IceServers s;
  if (!read(n, s)) return false;
  out = std::move(s);
  return true;
}

bool read(const JsonNode& n, DeviceEntry& d) {
  // Only device_id, alias and busy are required.
  return fill(n, 0,
              {"device_id", "alias", "busy", "online", "relay_wol_capable", "router_wol_capable",
               "ddns_host", "wol_forward_port", "server_domain", "locked"},
              3, d.device_id, d.alias, d.busy, d.online, d.relay_wol_capable, d.router_wol_capable,
              d.ddns_host, d.wol_forward_port, d.server_domain, d.locked);
}

bool read(const JsonNode& n, GamepadLayoutEntry& g) {
  // All five layout fields are required.
  return fill(n, 0, {"layout_id", "name", "body", "official", "updated_at"}, 5, g.layout_id, g.name,
              g.body, g.official, g.updated_at);
}

// Decodes the fields of variant `index` from the collected entries or elements.
std::optional<ServerMsg> deserialize_server_msg(std::size_t index, const JsonNode& src,
                                                std::size_t first) {
  // Wraps the filled alternative in a ServerMsg, or returns nothing when any field failed.
  auto done = [](bool ok, auto&& m) -> std::optional<ServerMsg> {
    if (!ok) return std::nullopt;
    return ServerMsg{std::move(m)};
  };
  switch (index) {
    case 0: {
      M::GateAssigned m;
      return done(fill(src, first, {"server_domain"}, 1, m.server_domain), m);
    }
    case 1: {
      M::GateUnavailable m;
      return done(fill(src, first, {"reason"}, 1, m.reason), m);
    }
    case 2: {
      M::KeyGate m;
      return done(fill(src, first, {"server"}, 1, m.server), m);
    }
    case 3:
      // With no fields, the object form accepts any other keys, while the array form must be the
      // tag alone.
      return done(fill(src, first, {}, 0), M::KeyGateNotFound{});
    case 4: {
      M::LoginOk m;
      // The first four fields are required; ice, device_token and features keep their defaults
      // when absent.
      return done(fill(src, first,
                       {"user_id", "display_name", "seat_count", "in_use_slots", "ice",
                        "device_token", "features"},
                       4, m.user_id, m.display_name, m.seat_count, m.in_use_slots, m.ice,
                       m.device_token, m.features),
                  m);
    }
    case 5: {
      M::ConsoleSession m;
      return done(fill(src, first, {"session_token"}, 1, m.session_token), m);
    }
    case 6: {
      M::LoginOtpRequired m;
      return done(fill(src, first, {"email_masked"}, 1, m.email_masked), m);
    }
    case 7: {
      M::LoginFailed m;
      return done(fill(src, first, {"reason", "locked"}, 1, m.reason, m.locked), m);
    }
    case 8: {
      M::Issued m;
      return done(fill(src, first, {"key"}, 1, m.key), m);
    }
    case 9: {
      M::Rejected m;
      return done(fill(src, first, {"reason"}, 1, m.reason), m);
    }
    case 10: {
      M::Peer m;
      // Only candidates is required. A frame without psk still decodes, and wait_for_peer then
      // refuses the missing key.
      return done(
          fill(src, first, {"candidates", "psk", "resume"}, 1, m.candidates, m.psk, m.resume), m);
    }
    case 11: {
      M::PeerResuming m;
      return done(fill(src, first, {"key"}, 1, m.key), m);
    }
    case 12: {
      M::Error m;
      return done(fill(src, first, {"reason"}, 1, m.reason), m);
    }
    case 13: {
      M::DeviceRegistered m;
      return done(fill(src, first, {"user_id"}, 1, m.user_id), m);
    }
    case 14: {
      M::DeviceLimitExceeded m;
      return done(fill(src, first, {"count", "limit"}, 2, m.count, m.limit), m);
    }
    case 15: {
      M::DeviceListResult m;
      return done(fill(src, first, {"devices", "device_limit"}, 1, m.devices, m.device_limit), m);
    }
    case 16: {
      M::DeviceRemoved m;
      return done(fill(src, first, {"ok", "reason"}, 1, m.ok, m.reason), m);
    }
    case 17: {
      M::DeviceRenamed m;
      return done(fill(src, first, {"ok", "reason"}, 1, m.ok, m.reason), m);
    }
    case 18: {
      M::DeviceLaunch m;
      return done(fill(src, first, {"key", "slot_no", "webrtc"}, 2, m.key, m.slot_no, m.webrtc), m);
    }
    case 19: {
      M::DeviceReady m;
      return done(fill(src, first, {"key"}, 1, m.key), m);
    }
    case 20: {
      M::WolRequest m;
      return done(
          fill(src, first, {"target_mac", "broadcast_addr"}, 2, m.target_mac, m.broadcast_addr), m);
    }
    case 21: {
      M::WakeResult m;
      return done(
          fill(src, first, {"status", "method", "via_alias"}, 2, m.status, m.method, m.via_alias),
          m);
    }
    case 22: {
      M::WebRtcOffer m;
      return done(fill(src, first, {"sdp"}, 1, m.sdp), m);
    }
    case 23: {
      M::WebRtcAnswer m;
      return done(fill(src, first, {"sdp"}, 1, m.sdp), m);
    }
    case 24: {
      M::WebRtcIce m;
      return done(fill(src, first, {"candidate"}, 1, m.candidate), m);
    }
    case 25: {
      M::WebRtcResumeToken m;
      return done(fill(src, first, {"key", "token"}, 2, m.key, m.token), m);
    }
    case 26: {
      M::WebRtcResumed m;
      return done(fill(src, first, {"key"}, 1, m.key), m);
    }
    case 27: {
      M::WebRtcResumeFailed m;
      return done(fill(src, first, {"key", "reason"}, 2, m.key, m.reason), m);
    }
    case 28: {
      M::GamepadLayouts m;
      return done(fill(src, first, {"ok", "layouts"}, 2, m.ok, m.layouts), m);
    }
    case 29: {
      M::GamepadSaved m;
      return done(fill(src, first, {"ok", "layout_id", "reason"}, 2, m.ok, m.layout_id, m.reason),
                  m);
    }
    case 30: {
      M::GamepadDeleted m;
      return done(fill(src, first, {"ok", "layout_id"}, 2, m.ok, m.layout_id), m);
    }
  }
  // Indexes outside the switch yield nothing; match_server_msg_tag returns only indexes below
  // kServerTags.size().
  return std::nullopt;
}

std::unexpected<DecodeFailure> failure(std::string text) {
  return std::unexpected(DecodeFailure{std::move(text)});
}

}  // namespace

std::optional<std::size_t> match_server_msg_tag(std::string_view tag) {
  for (std::size_t i = 0; i < kServerTags.size(); ++i) {
    // The comparison is exact and case-sensitive, and the first match wins.
    if (kServerTags[i] == tag) return i;
  }
  return std::nullopt;
}

std::expected<ServerMsg, DecodeFailure> parse_server_msg(std::string_view text) {
  // Syntax errors and nesting beyond kMaxJsonDepth come back with the reader's own text.
  auto tree = read_json_tree(text, kMaxJsonDepth);
  if (!tree) return failure(std::move(tree.error()));
  const JsonNode& root = *tree;

  const JsonNode* tag = nullptr;
  std::size_t first = 0;
  if (root.kind == Kind::Object) {
    for (std::size_t e = 0; e < root.keys.size(); ++e) {
      if (root.keys[e] != "type") continue;
      // A duplicated tag is refused outright rather than taking one of the two.
      if (tag != nullptr) return failure("duplicate field `type`");
      tag = &root.items[e];
    }
    if (tag == nullptr) return failure("missing field `type`");
  } else if (root.kind == Kind::Array) {
    // The array form needs the tag as element 0, so an empty array has none.
    if (root.items.empty()) return failure("empty array");
    tag = &root.items[0];
    // Fields then start at element 1.
    first = 1;
  } else {
    return failure("not an object or array");
  }
  // This holds for both forms: the tag must be a JSON string.
  if (tag->kind != Kind::String) return failure("`type` is not a string");
  auto index = match_server_msg_tag(tag->text);
  if (!index) return failure("unknown variant `" + tag->text + "`");
  // root is passed whole; in the object form collect skips the "type" entry because no
  // alternative's field list names it.
  auto msg = deserialize_server_msg(*index, root, first);
  if (!msg) return failure("invalid fields for `" + tag->text + "`");
  return std::move(*msg);
}

}  // namespace quonvel::client_core
