/*
 * Chooses and builds the datagram path for one paired session. select_path parses the peer's
 * candidates, writes the plan to the path and punch trace files, then runs a single punch on the
 * caller's socket. On success it runs the direct handshake on that socket; if punching failed it
 * resolves the relay, runs the relayed handshake and hands the socket to a loopback bridge. Either
 * way the result is a DeviceConnection that owns the socket and the cipher, and in the relay case
 * also the stop flag and the pumps that the caller must stop.
 */
#include "client_core/path_select.h"

#include <fmt/format.h>

#include "transport/punch.h"
#include "transport/trace.h"

namespace quonvel::client_core {
namespace {

using transport::Endpoint;
using transport::format_endpoint;

constexpr std::string_view kViewerVersion = "0.1.0";

std::string bool_text(bool b) { return b ? "true" : "false"; }

CoreError io_error(const std::error_code& ec) { return CoreError::Io{ec}; }

}  // namespace

bool same_public_ip(const Endpoint& own, const Endpoint& peer) {
  return own.address() == peer.address();  // differing families never compare equal
}

std::string punch_start_ts(const base::Clock& clock) {
  const auto ms = base::unix_millis(clock);
  // Before 1970 the timestamp is left empty rather than formatted with a minus sign.
  if (ms < 0) return {};
  // Splits milliseconds into seconds and a zero-padded remainder: 1234 ms gives "1.234" and 5 ms
  // gives "0.005".
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

// __DATE__ and __TIME__ give the time this file was compiled, not the time of the run.
std::string build_text() { return fmt::format("v{} ({} {})", kViewerVersion, __DATE__, __TIME__); }

std::expected<DeviceConnection, CoreError> select_path(PathInputs in, const ConnectTimings& timings,
                                                       const base::Clock& clock) {
  // Peer candidates must be literal IP:port text. A host name or a missing port fails here, before
  // any trace line is written or any datagram is sent.
  auto peer_public = transport::parse_endpoint(in.peer.candidates.public_addr);
  if (!peer_public) return std::unexpected(signaling("bad peer public addr"));
  auto peer_local = transport::parse_endpoint(in.peer.candidates.local_addr);
  if (!peer_local) return std::unexpected(signaling("bad peer local addr"));
  const PathAddrs addrs{in.own_public, in.own_local, *peer_public, *peer_local};

  const bool same_ip = same_public_ip(addrs.own_public, addrs.peer_public);
  const std::string_view planned = same_ip ? kLabelLocalOnlyPunch : kLabelPunch;
  std::uint64_t stun_to_punch_ms = 0;
  // The gap stays 0 when the gathering time is unknown or the steady clock shows no positive time
  // since it.
  if (in.gathered_at) {
    auto since = clock.steady_now() - *in.gathered_at;
    if (since.count() > 0) {
      stun_to_punch_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
  }
  // Copies the role name once so both trace formats below can use it.
  const std::string role = std::string(session_role_text(in.role));
  // The trace files sit in a shared place and outlive the session: the key goes in shortened.
  const std::string key_shown = transport::redact_session_key(in.key);
  const std::string own_public = format_endpoint(addrs.own_public);
  const std::string own_local = format_endpoint(addrs.own_local);
  const std::string peer_pub = format_endpoint(addrs.peer_public);
  const std::string peer_loc = format_endpoint(addrs.peer_local);

  // All three trace lines are written before punching, so they exist even when the punch or the
  // handshake that follows fails.
  transport::append_trace_text(
      transport::kPathTraceFile,
      fmt::format("--- try {} ---\nrole={}\nkey={}\nmy_public={}\nmy_local={}\npeer_public={}\n"
                  "peer_local={}\nsame_public_ip={} → {}\nstun_to_punch_ms={}\npunch_start_ts={}\n",
                  in.try_no, role, key_shown, own_public, own_local, peer_pub, peer_loc,
                  bool_text(same_ip), planned, stun_to_punch_ms, punch_start_ts(clock)));
  transport::append_trace_text(
      transport::kPunchTraceFile,
      fmt::format("[match] build={} key={} role={} self_remote={} 내공인={} 내로컬={} 상대공인={} "
                  "상대로컬={} stun→punch={}ms (try {})\n",
                  build_text(), key_shown, role, bool_text(in.self_remote), own_public, own_local,
                  peer_pub, peer_loc, stun_to_punch_ms, in.try_no));
  transport::append_trace_text(transport::kPunchTraceFile,
                               fmt::format("[fire] 즉시발사 stun→fire={}ms\n", stun_to_punch_ms));

  // Punches once only; same_ip tells run_punch which candidates to try, matching the planned
  // label.
  auto punched = transport::run_punch(in.socket, addrs.peer_public, addrs.peer_local, same_ip,
                                      timings.punch_limit, clock);
  if (punched) {
    const Endpoint also_from[] = {addrs.peer_public, addrs.peer_local};
    // The handshake also accepts packets from both peer candidates, not only from the address the
    // punch answered from.
    auto cipher = direct_handshake(in.socket, in.role, in.peer.psk, punched->addr, also_from,
                                   timings.direct_hs);
    // A handshake failure after a successful punch is returned as is; the relay is tried only when
    // punching itself failed.
    if (!cipher) return std::unexpected(cipher.error());
    // Buffers are tuned only after the handshake has succeeded.
    transport::tune_udp_buffers(in.socket);
    DeviceConnection conn;
    conn.key = std::move(in.key);
    conn.resume_token = std::move(in.peer.resume_token);
    conn.peer_addr = punched->addr;
    conn.addrs = addrs;
    conn.cipher = std::move(*cipher);
    conn.socket = std::move(in.socket);
    conn.path_label = planned;
    conn.relayed = false;
    return conn;
  }

  // The punch error text goes into both the fallback trace line and the relay failure message.
  const std::string reason = punched.error().message();
  transport::append_trace_text(transport::kPathTraceFile,
                               fmt::format("RELAY 폴백 → 원인: {}\n", reason));
  // The relay address is first taken as a literal endpoint; only if that fails is it resolved as a
  // host name, preferring IPv4.
  std::optional<Endpoint> relay = transport::parse_endpoint(in.relay_addr);
  if (!relay) {
    if (auto resolved = transport::resolve_host_prefer_ipv4(in.relay_addr)) relay = *resolved;
  }
  if (!relay) {
    return std::unexpected(CoreError::Punch{
        fmt::format("punch 실패 후 릴레이 주소 해석 실패: {} (원인: {})", in.relay_addr, reason)});
  }

  // The relay id is derived from the key here, before in.key is moved into the connection below.
  const auto id = transport::relay_id_from_slice(std::string_view(in.key));
  // Starts as the relay address; the relayed handshake may replace it with the address its reply
  // came from, and the bridge then uses that.
  Endpoint relay_reply = *relay;
  auto cipher = relayed_handshake(in.socket, in.role, in.peer.psk, *relay, id, timings.relay_hs,
                                  &relay_reply);
  if (!cipher) return std::unexpected(cipher.error());

  transport::tune_udp_buffers(in.socket);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The bridge takes over the punched socket. From here the connection talks through the bridge's
  // local socket, and peer_addr is the bridge's address rather than the relay's.
  auto bridge =
      transport::start_relay_bridge(std::move(in.socket), *relay, id, stop, relay_reply);
  if (!bridge) return std::unexpected(io_error(bridge.error()));
  transport::tune_udp_buffers(bridge->local_socket);

  DeviceConnection conn;
  conn.key = std::move(in.key);
  conn.resume_token = std::move(in.peer.resume_token);
  conn.peer_addr = bridge->bridge_addr;
  conn.addrs = addrs;
  conn.cipher = std::move(*cipher);
  conn.socket = std::move(bridge->local_socket);
  conn.path_label = kLabelRelay;
  conn.relayed = true;
  // The caller stops the relay pumps by storing true in this shared flag.
  conn.relay_stop = std::move(stop);
  conn.relay_pumps = std::move(bridge->pumps);
  return conn;
}

}  // namespace quonvel::client_core
