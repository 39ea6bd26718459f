/*
 * Turns a ClientMsg into the exact JSON text sent to the gateway. encode_client_msg writes the
 * "type" tag from a table indexed by the variant's alternative, and then std::visit picks the
 * fields overload for that alternative. That overload writes each member through a Writer in
 * declaration order. The Writer passes every string, keys included, through one escaping routine
 * and records whether any string was not valid UTF-8. The encoder checks that record only after
 * the whole text is built, and then returns an error in place of the text.
 */
#include "client_core/client_msg.h"

#include <array>

#include "base/utf8.h"

namespace quonvel::client_core {
namespace {

// Looked up by variant index, so the entries must stay in the same order as the alternatives of
// ClientMsg::Value; a tag one slot off would mislabel every later request.
constexpr std::array<std::string_view, std::variant_size_v<ClientMsg::Value>> kClientTags = {
    "discover_gate",
    "lookup_key_gate",
    "login",
    "verify_otp",
    "console_session_new",
    "console_resume",
    "console_logout",
    "issue",
    "issue_slot",
    "cancel_issued",
    "join",
    "host_candidates",
    "resume",
    "device_register",
    "device_heartbeat",
    "session_keepalive",
    "session_heartbeat",
    "device_session_ended",
    "device_unregister",
    "device_list",
    "remove_device",
    "rename_device",
    "connect_device",
    "target_ready",
    "wake_device",
    "webrtc_join",
    "webrtc_offer",
    "webrtc_answer",
    "webrtc_ice",
    "webrtc_resume",
    "gamepad_list",
    "gamepad_save",
    "gamepad_delete"};

// Writes the members after "type". Every text goes through one place so the UTF-8 check cannot
// be missed by a field.
class Writer {
 public:
  // Holds a reference to the output, which must outlive the Writer; each member is appended
  // straight to it.
  explicit Writer(std::string& out) : out_(out) {}

  // Stays false once any string has failed the check; nothing resets it.
  bool ok() const { return ok_; }

  void text(std::string_view key, std::string_view v) {
    start(key);
    string(v);
  }
  void opt_text(std::string_view key, const std::optional<std::string>& v) {
    start(key);
    if (v) {
      string(*v);
    } else {
      out_ += "null";
    }
  }
  void flag(std::string_view key, bool v) {
    start(key);
    out_ += v ? "true" : "false";
  }
  // Every integer field is widened to std::int64_t before formatting, so slot_no 255 and user_id
  // -9223372036854775808 both come out as plain decimal numbers.
  template <typename Int>
  void integer(std::string_view key, Int v) {
    start(key);
    out_ += fmt::format("{}", static_cast<std::int64_t>(v));
  }
  // An absent port is written as JSON null, so the key is always present.
  void opt_u16(std::string_view key, const std::optional<std::uint16_t>& v) {
    start(key);
    out_ += v ? fmt::format("{}", *v) : std::string("null");
  }
  // The nested object has fixed keys in a fixed order, and both addresses are written as strings.
  void candidates(std::string_view key, const Candidates& c) {
    start(key);
    out_ += '{';
    string("public_addr");
    out_ += ':';
    string(c.public_addr);
    out_ += ',';
    string("local_addr");
    out_ += ':';
    string(c.local_addr);
    out_ += '}';
  }
  // Unlike the optional writers, an empty list leaves out both the key and the value: a
  // DiscoverGate with no exclusions becomes just {"type":"discover_gate"}.
  void list_omit_empty(std::string_view key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    start(key);
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out_ += ',';
      string(v[i]);
    }
    out_ += ']';
  }

 private:
  // Begins with a comma because "type" is always written before any member.
  void start(std::string_view key) {
    out_ += ',';
    string(key);
    out_ += ':';
  }
  void string(std::string_view v) {
    // Escaping still runs on invalid text, so the output stays complete; only the flag tells the
    // caller to throw it away.
    if (!base::is_valid_utf8(v)) ok_ = false;
    append_json_string(out_, v);
  }

  std::string& out_;
  bool ok_ = true;
};

using CM = ClientMsg;

void fields(Writer& w, const CM::DiscoverGate& m) { w.list_omit_empty("exclude", m.exclude); }
void fields(Writer& w, const CM::LookupKeyGate& m) { w.text("key", m.key); }
void fields(Writer& w, const CM::Login& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("device_token", m.device_token);
}
void fields(Writer& w, const CM::VerifyOtp& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("code", m.code);
  w.flag("trust_device", m.trust_device);
  w.text("kind", m.kind);
  w.text("device_name", m.device_name);
  w.text("device_id", m.device_id);
}
void fields(Writer& w, const CM::ConsoleSessionNew& m) { w.text("device_id", m.device_id); }
void fields(Writer& w, const CM::ConsoleResume& m) { w.text("session_token", m.session_token); }
void fields(Writer& w, const CM::ConsoleLogout& m) { w.text("session_token", m.session_token); }
void fields(Writer& w, const CM::Issue& m) { w.integer("user_id", m.user_id); }
void fields(Writer& w, const CM::IssueSlot& m) {
  w.integer("user_id", m.user_id);
  w.integer("slot_no", m.slot_no);
  w.flag("webrtc", m.webrtc);
}
void fields(Writer& w, const CM::CancelIssued& m) { w.text("key", m.key); }
void fields(Writer& w, const CM::Join& m) {
  w.text("key", m.key);
  w.candidates("candidates", m.candidates);
}
void fields(Writer& w, const CM::HostCandidates& m) { w.candidates("candidates", m.candidates); }
void fields(Writer& w, const CM::Resume& m) {
  w.text("key", m.key);
  w.text("token", m.token);
  w.flag("host", m.host);
  w.candidates("candidates", m.candidates);
}
void fields(Writer& w, const CM::DeviceRegister& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("alias", m.alias);
  w.text("device_id", m.device_id);
  w.opt_text("mac", m.mac);
  w.opt_text("local_ip", m.local_ip);
  w.opt_text("subnet_key", m.subnet_key);
}
// Alternatives with no members still need an overload so that std::visit compiles for them.
void fields(Writer&, const CM::DeviceHeartbeat&) {}
void fields(Writer& w, const CM::SessionKeepalive& m) {
  w.text("key", m.key);
  w.text("path", m.path);
  w.flag("relayed", m.relayed);
}
void fields(Writer& w, const CM::SessionHeartbeat& m) { w.text("key", m.key); }
void fields(Writer& w, const CM::DeviceSessionEnded& m) { w.text("key", m.key); }
void fields(Writer&, const CM::DeviceUnregister&) {}
void fields(Writer& w, const CM::DeviceList& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
}
void fields(Writer& w, const CM::RemoveDevice& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("device_id", m.device_id);
}
void fields(Writer& w, const CM::RenameDevice& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("device_id", m.device_id);
  w.text("alias", m.alias);
}
void fields(Writer& w, const CM::ConnectDevice& m) {
  w.text("device_id", m.device_id);
  w.text("key", m.key);
  w.integer("slot_no", m.slot_no);
  w.flag("webrtc", m.webrtc);
}
void fields(Writer& w, const CM::TargetReady& m) { w.text("key", m.key); }
void fields(Writer& w, const CM::WakeDevice& m) {
  w.text("login_id", m.login_id);
  w.text("password", m.password);
  w.text("device_id", m.device_id);
  w.text("method", m.method);
  w.opt_text("ddns_host", m.ddns_host);
  w.opt_u16("forward_port", m.forward_port);
}
void fields(Writer& w, const CM::WebRtcJoin& m) { w.text("key", m.key); }
void fields(Writer& w, const CM::WebRtcOffer& m) {
  w.text("key", m.key);
  w.text("sdp", m.sdp);
}
void fields(Writer& w, const CM::WebRtcAnswer& m) {
  w.text("key", m.key);
  w.text("sdp", m.sdp);
}
void fields(Writer& w, const CM::WebRtcIce& m) {
  w.text("key", m.key);
  w.text("candidate", m.candidate);
}
void fields(Writer& w, const CM::WebRtcResume& m) {
  w.text("key", m.key);
  w.text("token", m.token);
}
void fields(Writer&, const CM::GamepadList&) {}
void fields(Writer& w, const CM::GamepadSave& m) {
  w.text("layout_id", m.layout_id);
  w.text("name", m.name);
  w.text("body", m.body);
}
void fields(Writer& w, const CM::GamepadDelete& m) { w.text("layout_id", m.layout_id); }

}  // namespace

// Relies on the table order above; the table's size comes from the variant, so every alternative's
// index has a slot.
std::string_view client_msg_tag(const ClientMsg& msg) { return kClientTags[msg.value.index()]; }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Works byte by byte. Bytes from 0x80 up are copied unchanged, so multi-byte UTF-8 passes
  // through, and 0x7F and '/' are not escaped.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::expected<std::string, CoreError> encode_client_msg(const ClientMsg& msg) {
  std::string out;
  // Starts with room for 128 bytes; longer requests such as an SDP offer simply grow the string.
  out.reserve(128);
  out += "{\"type\":";
  append_json_string(out, client_msg_tag(msg));
  Writer w(out);
  std::visit([&w](const auto& m) { fields(w, m); }, msg.value);
  out += '}';
  // Checked after the closing brace, so a failure discards all the text built so far.
  if (!w.ok()) return std::unexpected(signaling("request text is not valid UTF-8"));
  return out;
}

}  // namespace quonvel::client_core
