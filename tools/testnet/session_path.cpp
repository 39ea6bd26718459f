/*
 * Builds the encrypted UDP path of one session for the side that joins through the gateway.
 * join_session binds a socket, opens a gateway link, gathers its own candidates over STUN, and
 * sends Join or Resume. wait_for_peer_message then waits for the Peer message carrying the other
 * side's candidates and session PSK. establish_path tries punching and a direct handshake. If
 * punching is off or fails, it handshakes through the relay and starts a relay bridge, and it
 * returns a KcpConnection labelled with the path used. Two optional pieces wrap this: a ShapedLink
 * placed between the two sides on the direct path, and a stranger that sends punch markers to the
 * viewer first.
 */
#include "testnet/session_path.h"

#include <algorithm>
#include <thread>

#include "testnet/log.h"
#include "testnet/stranger.h"
#include "transport/punch.h"

namespace quonvel::testnet {

namespace cc = client_core;
using cc::CoreError;
using transport::Endpoint;
using transport::UdpSocket;

// Needs exactly 64 hex digits in either case, two per byte with the high nibble first, so "0a"
// becomes 10. Any other length or character gives nullopt.
std::optional<std::array<std::uint8_t, 32>> parse_psk(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(hex[2 * i]);
    int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::expected<PeerInfo, CoreError> wait_for_peer_message(GatewayLink& link,
                                                         std::chrono::milliseconds limit,
                                                         const std::atomic<bool>* cancel) {
  // Waits in 250 ms slices so cancel is checked at least that often. A slice timeout is told apart
  // from real signaling errors by its text.
  constexpr std::chrono::milliseconds kSlice{250};
  const std::string slice_text = "slice";
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(cc::signaling("peer wait timeout"));
    if (cancel != nullptr && cancel->load()) return std::unexpected(cc::signaling("cancelled"));
    // The last slice is cut to the time left, so the wait ends close to limit.
    auto msg = link.next(std::min(left, kSlice), slice_text);
    if (!msg) {
      auto* s = std::get_if<CoreError::Signaling>(&msg.error().value);
      if (s != nullptr && s->text == slice_text) continue;
      return std::unexpected(msg.error());
    }
    // A Peer message ends the wait. Without a valid PSK it is an error, because the handshake
    // needs the PSK. Message types not handled below fall through to the next pass.
    if (auto* p = msg->get_if<cc::ServerMsg::Peer>()) {
      auto psk = parse_psk(p->psk);
      if (!psk) {
        return std::unexpected(
            cc::signaling("서버가 세션 PSK를 안 줌(구버전 relay?) — NNpsk0 핸드셰이크 불가"));
      }
      return PeerInfo{p->candidates, *psk, p->resume};
    }
    if (auto* e = msg->get_if<cc::ServerMsg::Error>()) {
      // The reason use_webrtc gets its own error kind; any other Error or Rejected reason is
      // passed on as Rejected.
      if (e->reason == "use_webrtc") return std::unexpected(CoreError::BrowserAgentNeedsWebRtc{});
      return std::unexpected(CoreError::Rejected{e->reason});
    }
    if (auto* r = msg->get_if<cc::ServerMsg::Rejected>()) {
      return std::unexpected(CoreError::Rejected{r->reason});
    }
  }
}

// Both peer endpoints must parse before anything is sent. same_public_ip compares addresses only,
// so two sides behind one public address get the LOCAL-ONLY PUNCH label when a punch works.
std::expected<transport::KcpConnection, CoreError> establish_path(
    cc::SessionRole role, UdpSocket socket, const transport::GatheredCandidates& own,
    const PeerInfo& peer, const std::string& key, const std::string& relay_addr,
    const PathOptions& options, transport::StopFlag relay_stop) {
  auto peer_public = transport::parse_endpoint(peer.candidates.public_addr);
  if (!peer_public) return std::unexpected(cc::signaling("bad peer public addr"));
  auto peer_local = transport::parse_endpoint(peer.candidates.local_addr);
  if (!peer_local) return std::unexpected(cc::signaling("bad peer local addr"));
  bool same_public_ip = own.public_ep.address() == peer_public->address();

  transport::KcpConnection conn;
  conn.key = key;
  conn.resume_token = peer.resume_token;
  // Order: own public, own local, peer public, peer local.
  conn.addrs = {own.public_ep, own.local_ep, *peer_public, *peer_local};

  // Keeps why the direct path was not used, for the relay error message below.
  std::string punch_failure = "punching switched off";
  if (options.punch) {
    auto punched = transport::run_punch(socket, *peer_public, *peer_local, same_public_ip,
                                        options.punch_limit);
    if (punched) {
      Endpoint also[] = {*peer_public, *peer_local};
      auto cipher =
          cc::direct_handshake(socket, role, peer.psk, punched->addr, also, options.direct_timing);
      // A handshake failure after a successful punch returns its error and does not fall back to
      // the relay.
      if (!cipher) return std::unexpected(cipher.error());
      transport::tune_udp_buffers(socket);
      conn.peer_addr = punched->addr;
      conn.cipher = *cipher;
      conn.socket = std::move(socket);
      conn.path_label = same_public_ip ? "LOCAL-ONLY PUNCH" : "PUNCH";
      return conn;
    }
    punch_failure = punched.error().message();
  }

  // The relay address is first read as a literal endpoint, and only if that fails is it resolved
  // as a host name, preferring IPv4.
  auto relay = transport::parse_endpoint(relay_addr);
  if (!relay) {
    auto resolved = transport::resolve_host_prefer_ipv4(relay_addr);
    if (!resolved) {
      return std::unexpected(CoreError::Punch{fmt::format(
          "punch 실패 후 릴레이 주소 해석 실패: {} (원인: {})", relay_addr, punch_failure)});
    }
    relay = *resolved;
  }
  // The relay id is derived from the session key string.
  auto id = transport::relay_id_from_slice(std::string_view(key));
  // Starts as the relay address; relayed_handshake receives a pointer to it, and the bridge below
  // is given its final value.
  transport::Endpoint relay_reply = *relay;
  auto cipher =
      cc::relayed_handshake(socket, role, peer.psk, *relay, id, options.relay_timing, &relay_reply);
  if (!cipher) return std::unexpected(cipher.error());
  transport::tune_udp_buffers(socket);
  // The handshake socket moves into the bridge. The connection instead gets the bridge's local
  // socket and addresses bridge_addr, and relay_stop is handed to the bridge.
  auto bridge = transport::start_relay_bridge(std::move(socket), *relay, id, std::move(relay_stop),
                                              relay_reply);
  if (!bridge) return std::unexpected(CoreError::Io{bridge.error()});
  transport::tune_udp_buffers(bridge->local_socket);
  conn.peer_addr = bridge->bridge_addr;
  conn.cipher = *cipher;
  conn.socket = std::move(bridge->local_socket);
  conn.path_label = "relay";
  conn.relayed = true;
  return conn;
}

namespace {

// A stranger aimed at the viewer's `candidates`, given a head start over our own punch; none
// (and why, logged) when it cannot start.
std::unique_ptr<StrangerPunch> start_stranger_punch(const std::string& device_id,
                                                    const cc::Candidates& candidates) {
  std::vector<Endpoint> targets;
  // Public and local candidates are deduplicated, so a viewer whose two candidates match is
  // targeted once. Candidates that do not parse are dropped.
  for (const std::string& text : {candidates.public_addr, candidates.local_addr}) {
    auto ep = transport::parse_endpoint(text);
    if (ep && std::ranges::find(targets, *ep) == targets.end()) targets.push_back(*ep);
  }
  auto stranger = StrangerPunch::start(targets);
  // On failure this returns null, and join_session goes on without a stranger.
  if (!stranger) {
    log("agent {}: no stranger: {}", device_id, stranger.error().message());
    return nullptr;
  }
  log("agent {}: a stranger at {} sends punch markers to the viewer at {}", device_id,
      transport::format_endpoint((*stranger)->addr()), transport::format_endpoint_list(targets));
  // The stranger's markers reach the viewer before our first punch does.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return std::move(*stranger);
}

}  // namespace

std::expected<transport::KcpConnection, CoreError> join_session(const ClientJoin& p,
                                                                transport::StopFlag relay_stop) {
  // Bound to any IPv4 address on a port the system picks. This one socket gathers the candidates
  // and then carries the session.
  auto socket = UdpSocket::bind(Endpoint(boost::asio::ip::address_v4::any(), 0));
  if (!socket) return std::unexpected(CoreError::Io{socket.error()});
  auto link = GatewayLink::open(p.gateway_url);
  if (!link) return std::unexpected(link.error());
  // TargetReady is sent only on a first join, never on a resume.
  if (p.send_target_ready && !p.resume_token) {
    if (auto r = (*link)->send(cc::ClientMsg::TargetReady{p.key}); !r) {
      return std::unexpected(r.error());
    }
  }
  auto own = transport::gather_candidates(*socket, p.stun_addr);
  if (!own) return std::unexpected(cc::signaling(own.error().message()));
  cc::Candidates cands{own->public_addr, own->local_addr};
  std::unique_ptr<ShapedLink> shaped;
  // The shaped link is made only when the caller supplies both a shape and a place to keep the
  // link.
  if (p.direct_shape && p.direct_link != nullptr) {
    auto made = ShapedLink::start(*p.direct_shape,
                                  {own->public_ep.address(), 0, std::nullopt, own->public_ep});
    if (!made) return std::unexpected(CoreError::Io{made.error()});
    shaped = std::move(*made);
    const std::string outer = transport::format_endpoint(shaped->a_addr());
    // Both advertised candidates become the link's a-side address, so the other side is told to
    // send to the link.
    cands = {outer, outer};
  }
  std::expected<void, CoreError> sent;
  if (p.resume_token) {
    sent = (*link)->send(cc::ClientMsg::Resume{p.key, *p.resume_token, false, cands});
  } else {
    sent = (*link)->send(cc::ClientMsg::Join{p.key, cands});
  }
  if (!sent) return std::unexpected(sent.error());
  // Waits up to 120 s for the peer, and stops sooner if p.cancel is raised.
  auto peer = wait_for_peer_message(**link, std::chrono::seconds(120), p.cancel);
  if (!peer) return std::unexpected(peer.error());
  std::unique_ptr<StrangerPunch> stranger;
  // Starts after the viewer's candidates are known and before our own punch, which its 500 ms head
  // start precedes.
  if (p.stranger_punch) stranger = start_stranger_punch(p.device_id, peer->candidates);
  if (shaped) {
    // The viewer is reached, and reaches us, only through the link.
    if (auto viewer = transport::parse_endpoint(peer->candidates.public_addr)) {
      shaped->set_a_peer(*viewer);
    }
    const std::string inner = transport::format_endpoint(shaped->b_addr());
    // Our punch and handshake then aim at the link's b side for both peer candidates.
    peer->candidates = {inner, inner};
    *p.direct_link = std::move(shaped);
  }
  auto path = establish_path(cc::SessionRole::Client, std::move(*socket), *own, *peer, p.key,
                             p.relay_addr, p.path, std::move(relay_stop));
  // The stranger's counts are read before it is reset and logged whether or not establish_path
  // succeeded.
  if (stranger) {
    const std::uint64_t sent = stranger->sent();
    const std::uint64_t heard = stranger->heard();
    stranger.reset();
    log("agent {}: the stranger sent {} punch markers; the viewer sent it {}", p.device_id, sent,
        heard);
  }
  return path;
}

}  // namespace quonvel::testnet
