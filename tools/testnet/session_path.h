#pragma once
// The steps that turn a paired session into a ready path, for either role: waiting for the
// peer's candidates and pre-shared key, one hole punch, the direct handshake, or the relayed
// handshake and the loopback bridge when punching fails. The agents take the Client role with
// them. Everything here blocks the calling thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "client_core/core_error.h"
#include "client_core/hs_handshake.h"
#include "client_core/server_msg.h"
#include "testnet/gateway_link.h"
#include "testnet/shaped_link.h"
#include "transport/kcp_driver.h"
#include "transport/relay.h"
#include "transport/stun.h"

namespace quonvel::testnet {

struct PeerInfo {
  client_core::Candidates candidates;
  std::array<std::uint8_t, 32> psk{};
  std::string resume_token;
};

// 64 hexadecimal digits to 32 bytes; nothing for any other text.
std::optional<std::array<std::uint8_t, 32>> parse_psk(std::string_view hex);

// Waits for the gateway's peer message (up to `limit`); a raised `cancel` ends the wait.
std::expected<PeerInfo, client_core::CoreError> wait_for_peer_message(
    GatewayLink& link, std::chrono::milliseconds limit = std::chrono::seconds(120),
    const std::atomic<bool>* cancel = nullptr);

struct PathOptions {
  bool punch = true;  // false: never punch or answer punches, go straight to the relay
  std::chrono::milliseconds punch_limit{8000};
  client_core::HsTiming direct_timing = client_core::kDirectHsTiming;
  client_core::HsTiming relay_timing = client_core::kRelayHsTiming;
};

// Punch, handshake and (on the relay path) the bridge. `relay_stop` ends the bridge's pumps.
std::expected<transport::KcpConnection, client_core::CoreError> establish_path(
    client_core::SessionRole role, transport::UdpSocket socket,
    const transport::GatheredCandidates& own, const PeerInfo& peer, const std::string& key,
    const std::string& relay_addr, const PathOptions& options, transport::StopFlag relay_stop);

// The Client side of a session from the gateway conversation on: announce readiness, gather
// candidates, join (or resume), wait for the peer, then establish_path.
struct ClientJoin {
  std::string gateway_url;
  std::string stun_addr;
  std::string relay_addr;
  std::string key;
  std::optional<std::string> resume_token;
  bool send_target_ready = true;
  PathOptions path;
  const std::atomic<bool>* cancel = nullptr;  // ends the gateway waits early
  // When set, the direct path runs through a shaped link made here: the candidates announced
  // are its viewer-facing end, and the viewer is punched through its other end. The link is
  // handed to *direct_link, whose owner keeps it for the session's life.
  std::optional<LinkShape> direct_shape;
  std::unique_ptr<ShapedLink>* direct_link = nullptr;
  // A stranger (stranger.h) sends punch markers to the viewer's candidates while the path is
  // made, and the agent punches a little later than it would, so that the stranger's markers
  // come first. Logged under `device_id`.
  bool stranger_punch = false;
  std::string device_id;
};
std::expected<transport::KcpConnection, client_core::CoreError> join_session(
    const ClientJoin& params, transport::StopFlag relay_stop);

}  // namespace quonvel::testnet
