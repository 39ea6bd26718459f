#pragma once
// The viewer's requests to the gateway. Each value is written as one compact JSON object with
// "type" first and the fields in the order declared here, which is also the order on the wire.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_core/core_error.h"
#include "client_core/server_msg.h"

namespace quonvel::client_core {

struct ClientMsg {
  struct DiscoverGate {
    std::vector<std::string> exclude;  // gate hosts to leave out; empty lists are not written
  };
  struct LookupKeyGate {
    std::string key;
  };
  struct Login {
    std::string login_id, password, device_token;
  };
  struct VerifyOtp {
    std::string login_id, password, code;
    bool trust_device = false;
    std::string kind, device_name, device_id;
  };
  struct ConsoleSessionNew {
    std::string device_id;
  };
  struct ConsoleResume {
    std::string session_token;
  };
  struct ConsoleLogout {
    std::string session_token;
  };
  struct Issue {
    std::int64_t user_id = 0;
  };
  struct IssueSlot {
    std::int64_t user_id = 0;
    std::uint8_t slot_no = 0;
    bool webrtc = false;
  };
  struct CancelIssued {
    std::string key;
  };
  struct Join {
    std::string key;
    Candidates candidates;
  };
  struct HostCandidates {
    Candidates candidates;
  };
  struct Resume {
    std::string key, token;
    bool host = false;
    Candidates candidates;
  };
  struct DeviceRegister {
    std::string login_id, password, alias, device_id;
    std::optional<std::string> mac, local_ip, subnet_key;
  };
  struct DeviceHeartbeat {};
  struct SessionKeepalive {
    std::string key, path;
    bool relayed = false;
  };
  struct SessionHeartbeat {
    std::string key;
  };
  struct DeviceSessionEnded {
    std::string key;
  };
  struct DeviceUnregister {};
  struct DeviceList {
    std::string login_id, password;
  };
  struct RemoveDevice {
    std::string login_id, password, device_id;
  };
  struct RenameDevice {
    std::string login_id, password, device_id, alias;
  };
  struct ConnectDevice {
    std::string device_id, key;
    std::uint8_t slot_no = 0;
    bool webrtc = false;
  };
  struct TargetReady {
    std::string key;
  };
  struct WakeDevice {
    std::string login_id, password, device_id, method;
    std::optional<std::string> ddns_host;
    std::optional<std::uint16_t> forward_port;
  };
  struct WebRtcJoin {
    std::string key;
  };
  struct WebRtcOffer {
    std::string key, sdp;
  };
  struct WebRtcAnswer {
    std::string key, sdp;
  };
  struct WebRtcIce {
    std::string key, candidate;
  };
  struct WebRtcResume {
    std::string key, token;
  };
  struct GamepadList {};
  struct GamepadSave {
    std::string layout_id, name, body;
  };
  struct GamepadDelete {
    std::string layout_id;
  };

  using Value =
      std::variant<DiscoverGate, LookupKeyGate, Login, VerifyOtp, ConsoleSessionNew, ConsoleResume,
                   ConsoleLogout, Issue, IssueSlot, CancelIssued, Join, HostCandidates, Resume,
                   DeviceRegister, DeviceHeartbeat, SessionKeepalive, SessionHeartbeat,
                   DeviceSessionEnded, DeviceUnregister, DeviceList, RemoveDevice, RenameDevice,
                   ConnectDevice, TargetReady, WakeDevice, WebRtcJoin, WebRtcOffer, WebRtcAnswer,
                   WebRtcIce, WebRtcResume, GamepadList, GamepadSave, GamepadDelete>;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> ClientMsg(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit from each variant

  Value value;
};

// The "type" tag of a request.
std::string_view client_msg_tag(const ClientMsg& msg);

// Appends `text` as a JSON string: quotation mark and backslash escaped, the usual short escapes
// for \b \t \n \f \r, \u00xx (lowercase) for the other control bytes, every other byte as is.
void append_json_string(std::string& out, std::string_view text);

// The exact JSON text of a request. Fails only when a text field is not valid UTF-8, which the
// gateway would refuse as a websocket text message anyway.
std::expected<std::string, CoreError> encode_client_msg(const ClientMsg& msg);

}  // namespace quonvel::client_core
