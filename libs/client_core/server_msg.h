#pragma once
// The gateway's messages to the viewer, one per websocket text frame, tagged by "type".
// parse_server_msg decodes strictly and all or nothing: a frame that fails is simply not a reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quonvel::client_core {

// One side's two candidate addresses, as text.
struct Candidates {
  std::string public_addr;
  std::string local_addr;
  bool operator==(const Candidates&) const = default;
};

struct IceServers {
  std::string stun, turn, turn_user, turn_pass;
  bool operator==(const IceServers&) const = default;
};

// One registered PC as the gateway lists it.
struct DeviceEntry {
  std::string device_id;
  std::string alias;
  bool busy = false;
  bool online = false;
  bool relay_wol_capable = false;
  bool router_wol_capable = false;
  std::optional<std::string> ddns_host;
  std::uint16_t wol_forward_port = 9;
  std::optional<std::string> server_domain;
  bool locked = false;
  bool operator==(const DeviceEntry&) const = default;
};

struct GamepadLayoutEntry {
  std::string layout_id, name, body;
  bool official = false;
  std::int64_t updated_at = 0;
  bool operator==(const GamepadLayoutEntry&) const = default;
};

struct ServerMsg {
  struct GateAssigned {
    std::string server_domain;
  };
  struct GateUnavailable {
    std::string reason;
  };
  struct KeyGate {
    std::string server;
  };
  struct KeyGateNotFound {};
  struct LoginOk {
    std::int64_t user_id = 0;
    std::string display_name;
    std::uint8_t seat_count = 0;
    std::vector<std::uint8_t> in_use_slots;
    std::optional<IceServers> ice;
    std::optional<std::string> device_token;
    std::vector<std::string> features;
  };
  struct ConsoleSession {
    std::string session_token;
  };
  struct LoginOtpRequired {
    std::string email_masked;
  };
  struct LoginFailed {
    std::string reason;
    bool locked = false;
  };
  struct Issued {
    std::string key;
  };
  struct Rejected {
    std::string reason;
  };
  struct Peer {
    Candidates candidates;
    std::string psk;
    std::string resume;
  };
  struct PeerResuming {
    std::string key;
  };
  struct Error {
    std::string reason;
  };
  struct DeviceRegistered {
    std::int64_t user_id = 0;
  };
  struct DeviceLimitExceeded {
    std::uint32_t count = 0;
    std::uint32_t limit = 0;
  };
  struct DeviceListResult {
    std::vector<DeviceEntry> devices;
    std::optional<std::uint32_t> device_limit;
  };
  struct DeviceRemoved {
    bool ok = false;
    std::optional<std::string> reason;
  };
  struct DeviceRenamed {
    bool ok = false;
    std::optional<std::string> reason;
  };
  struct DeviceLaunch {
    std::string key;
    std::uint8_t slot_no = 0;
    bool webrtc = false;
  };
  struct DeviceReady {
    std::string key;
  };
  struct WolRequest {
    std::string target_mac, broadcast_addr;
  };
  struct WakeResult {
    std::string status, method;
    std::optional<std::string> via_alias;
  };
  struct WebRtcOffer {
    std::string sdp;
  };
  struct WebRtcAnswer {
    std::string sdp;
  };
  struct WebRtcIce {
    std::string candidate;
  };
  struct WebRtcResumeToken {
    std::string key, token;
  };
  struct WebRtcResumed {
    std::string key;
  };
  struct WebRtcResumeFailed {
    std::string key, reason;
  };
  struct GamepadLayouts {
    bool ok = false;
    std::vector<GamepadLayoutEntry> layouts;
  };
  struct GamepadSaved {
    bool ok = false;
    std::string layout_id;
    std::optional<std::string> reason;
  };
  struct GamepadDeleted {
    bool ok = false;
    std::string layout_id;
  };

  using Value =
      std::variant<GateAssigned, GateUnavailable, KeyGate, KeyGateNotFound, LoginOk, ConsoleSession,
                   LoginOtpRequired, LoginFailed, Issued, Rejected, Peer, PeerResuming, Error,
                   DeviceRegistered, DeviceLimitExceeded, DeviceListResult, DeviceRemoved,
                   DeviceRenamed, DeviceLaunch, DeviceReady, WolRequest, WakeResult, WebRtcOffer,
                   WebRtcAnswer, WebRtcIce, WebRtcResumeToken, WebRtcResumed, WebRtcResumeFailed,
                   GamepadLayouts, GamepadSaved, GamepadDeleted>;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  Value value;
};

// Why a frame did not decode. Nothing shows it; it helps when debugging a gateway.
struct DecodeFailure {
  std::string text;
};

// Frames nested deeper than this (the top-level value counts as level 1) are refused.
inline constexpr int kMaxJsonDepth = 127;

// Variant number 0..30 for a tag, compared exactly; nullopt for anything else.
std::optional<std::size_t> match_server_msg_tag(std::string_view tag);

// Decodes one text frame into one message, or fails as a whole.
std::expected<ServerMsg, DecodeFailure> parse_server_msg(std::string_view text);

}  // namespace quonvel::client_core
