#pragma once
// Connection set-up: turns a request for a session into a ready session path. One call is one
// attempt, run to completion by a worker thread on its own single-threaded io_context: it signs
// in and asks the gateway for a session key when asked to, has a registered PC started, swaps
// candidates through the gateway, then punches a path (or falls back to the relay) and runs the
// Noise handshake over it (path_select.h).
//
// The UDP steps (candidate gathering, punching, handshakes) block the worker's thread; the
// websocket is idle meanwhile, and stays open until the path is chosen, when it is closed with
// a close frame. Dropping the coroutine closes every socket it opened.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client_core/core_error.h"
#include "client_core/gateway_ws_fwd.h"
#include "client_core/hs_handshake.h"
#include "transport/kcp_driver.h"
#include "transport/relay.h"
#include "transport/udp.h"

namespace quonvel::client_core {

struct SlotRequest {
  std::int64_t user_id = 0;
  std::uint8_t slot_no = 0;
};

struct LoginCredentials {
  std::string login_id;
  std::string password;
  std::string device_token;
};

struct ConnectParams {
  std::optional<SlotRequest> slot_request;  // ask for a session key with issue_slot
  std::string gateway_url;                  // "wss://host:port"
  std::string stun_addr;                    // "host:port"
  std::string relay_addr;                   // "host:9445"
  std::string key;                          // a known session key (reconnection), else empty
  std::optional<LoginCredentials> login;    // sign in first on this websocket
  std::optional<std::string> device_id;     // have this registered PC started
  std::optional<std::string> resume_token;  // resume instead of setting up anew
  // Called once, on the attempt's thread, with the issued session key; must not block.
  std::function<void(const std::string&)> on_progress;
  SessionRole role = SessionRole::Host;
  bool send_target_ready = false;  // Client role only
};

// How long each step may take. The defaults are the service's; tests shorten them.
struct ConnectTimings {
  std::chrono::milliseconds login_wait{15000};
  std::chrono::milliseconds issue_wait{15000};
  std::chrono::milliseconds device_ready_wait{20000};
  std::chrono::milliseconds peer_wait{120000};
  std::chrono::milliseconds punch_limit{8000};
  HsTiming direct_hs = kDirectHsTiming;
  HsTiming relay_hs = kRelayHsTiming;
  // How long the gateway may take to answer our close frame at the end.
  std::chrono::milliseconds ws_close_wait{1000};
};

using PathAddrs = transport::SessionPathAddrs;

inline constexpr std::string_view kLabelPunch = "PUNCH";
inline constexpr std::string_view kLabelLocalOnlyPunch = "LOCAL-ONLY PUNCH";
inline constexpr std::string_view kLabelRelay = "relay";

// A ready session path. Owned by the worker that made it until it moves into the KCP driver.
struct DeviceConnection {
  std::string key;
  std::string resume_token;
  transport::Endpoint peer_addr;  // the punched peer, or the relay bridge's loopback address
  PathAddrs addrs;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  transport::UdpSocket socket;
  std::string_view path_label;
  bool relayed = false;
  // Relay path only: raising the flag ends the bridge's two pump threads (the session's end
  // does it), and the tracker tells when they have gone.
  transport::StopFlag relay_stop;
  std::shared_ptr<transport::RelayPumpTracker> relay_pumps;

  // What the KCP driver takes over (everything but the relay bridge's handles).
  transport::KcpConnection into_kcp_connection() &&;
};

asio::awaitable<std::expected<DeviceConnection, CoreError>> connect_to_device(
    ConnectParams params, ConnectTimings timings = {});

// The connection's error for a transport failure of the same kind.
CoreError core_error_from_transport(const transport::TransportError& e);

// The gate addresses of a gate host the gateway handed out. The host must be a host name or an
// IP address (nothing that could change the URL or the port); an IPv6 address is bracketed.
struct GateAddrs {
  std::string gateway_url;
  std::string stun_addr;
  std::string relay_addr;
};
inline constexpr std::uint16_t kRelayPort = 9445;
std::expected<GateAddrs, CoreError> gate_addrs(std::string_view host, std::uint16_t signal_port,
                                               std::uint16_t stun_port);

}  // namespace quonvel::client_core
