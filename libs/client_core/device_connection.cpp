/*
 * Runs one connection attempt end to end and maps transport failures and gateway answers to
 * CoreError. connect_to_device opens the gateway websocket, sends the opening messages for resume,
 * client or host set-up, and blocks on each answer through gateway_wait with a verdict function
 * before waiting for the peer and handing all inputs to select_path. A verdict returns success to
 * end a wait, an error to fail it, or nullopt to keep waiting. gate_addrs builds the three gate
 * addresses after checking the host is an IP literal or a host name.
 */
#include "client_core/device_connection.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "client_core/gateway_io.h"
#include "client_core/gateway_wait.h"
#include "client_core/path_select.h"
#include "client_core/peer_wait.h"
#include "transport/stun.h"

namespace quonvel::client_core {
namespace {

using Result = std::expected<DeviceConnection, CoreError>;
using Step = std::expected<void, CoreError>;

// Returned as a Rejected error on LoginOtpRequired; the attempt ends there instead of continuing
// the login.
inline constexpr std::string_view kOtpNeededText =
    "2차 인증이 필요합니다. 로그인 화면에서 다시 로그인하세요.";

CoreError rejected(std::string reason) { return CoreError::Rejected{std::move(reason)}; }

// A rejection or an error message ends the issue and device-ready waits.
WaitVerdict wait_refusal(const ServerMsg& msg) {
  if (const auto* r = msg.get_if<ServerMsg::Rejected>())
    return std::unexpected(rejected(r->reason));
  if (const auto* e = msg.get_if<ServerMsg::Error>()) return std::unexpected(rejected(e->reason));
  return std::nullopt;
}

// LoginOk ends the wait; a second-factor request, a failed login or an Error fails it, and a
// failed login with locked set becomes Locked instead of Rejected.
WaitVerdict login_verdict(const ServerMsg& msg) {
  if (msg.get_if<ServerMsg::LoginOk>()) return Step{};
  if (msg.get_if<ServerMsg::LoginOtpRequired>()) {
    return std::unexpected(rejected(std::string(kOtpNeededText)));
  }
  if (const auto* f = msg.get_if<ServerMsg::LoginFailed>()) {
    if (f->locked) return std::unexpected(CoreError(CoreError::Locked{f->reason}));
    return std::unexpected(rejected(f->reason));
  }
  if (const auto* e = msg.get_if<ServerMsg::Error>()) return std::unexpected(rejected(e->reason));
  return std::nullopt;  // a rejection is not an answer to a login
}

// Accepts dotted names of letters, digits and inner hyphens: at most 253 characters, labels of 1
// to 63, no empty label, no trailing dot, and no hyphen at a label's start, before a dot or at the
// end. For example "a-b.c" passes while "-x.com", "x..com" and "x.com." fail.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c == '-' && label > 0 && i + 1 < host.size() && host[i + 1] != '.');
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

}  // namespace

// Keeps the transport failure's kind; only Io carries the error code instead of the detail text.
CoreError core_error_from_transport(const transport::TransportError& e) {
  using Kind = transport::TransportError::Kind;
  switch (e.kind) {
    case Kind::Signaling:
      return CoreError::Signaling{e.detail};
    case Kind::Punch:
      return CoreError::Punch{e.detail};
    case Kind::Io:
      return CoreError::Io{e.code};
    case Kind::Stun:
      break;
  }
  // Stun is also where any kind outside the switch ends up, since its case breaks out to this
  // return.
  return CoreError::Stun{e.detail};
}

// Consumes the connection; relay_pumps is not carried over, so callers that need the tracker read
// it first.
transport::KcpConnection DeviceConnection::into_kcp_connection() && {
  transport::KcpConnection k;
  k.key = std::move(key);
  k.resume_token = std::move(resume_token);
  k.peer_addr = peer_addr;
  k.addrs = addrs;
  k.cipher = std::move(cipher);
  k.socket = std::move(socket);
  k.path_label = std::string(path_label);
  k.relayed = relayed;
  // The driver now owns the relay pumps' stop: the session's one stop ends them all.
  k.relay_stop = relay_stop;
  return k;
}

// Example: "2001:db8::5" with ports 8443 and 3478 gives stun "[2001:db8::5]:3478" and relay
// "[2001:db8::5]:9445"; a name such as "gate-3.example.com" is used as given.
std::expected<GateAddrs, CoreError> gate_addrs(std::string_view host, std::uint16_t signal_port,
                                               std::uint16_t stun_port) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  // A parse failure (ec set) only means the host is not an IP literal; it must then pass the
  // host-name check.
  if (ec && !is_host_name(host)) return std::unexpected(signaling("bad gate host"));
  // A scope id would put a "%" into the URL; gates are never link-local.
  if (!ec && ip.is_v6() && ip.to_v6().scope_id() != 0) {
    return std::unexpected(signaling("bad gate host"));
  }
  const std::string h =
      (!ec && ip.is_v6()) ? fmt::format("[{}]", ip.to_string()) : std::string(host);
  return GateAddrs{gateway_url(host, signal_port), fmt::format("{}:{}", h, stun_port),
                   fmt::format("{}:{}", h, kRelayPort)};
}

asio::awaitable<Result> connect_to_device(ConnectParams params, ConnectTimings timings) {
  const int try_no = 1;  // one attempt per call; the number goes into the trace lines
  // One UDP socket on any IPv4 address and a system-chosen port serves gathering, punching and the
  // session; a bind failure ends the attempt as an Io error.
  auto socket = transport::UdpSocket::bind(transport::Endpoint(asio::ip::address_v4::any(), 0));
  if (!socket) co_return Result(std::unexpect, CoreError::Io{socket.error()});

  // Arguments of co_await expressions stay in named variables: g++ 12 mishandles temporaries
  // with non-trivial destructors there.
  std::string url = params.gateway_url;
  auto ws = co_await connect_gateway_ws(std::move(url));
  if (!ws) co_return Result(std::unexpect, std::move(ws.error()));
  GatewayWs& conn = **ws;

  // A copy, because the slot-issue wait may overwrite it with the issued key.
  std::string key = params.key;
  std::optional<transport::GatheredCandidates> own;
  // gather fills own, and candidates() dereferences own, so candidates() may only run after a
  // successful gather.
  auto gather = [&]() -> Step {
    auto g = transport::gather_candidates(*socket, params.stun_addr);
    if (!g) return std::unexpected(core_error_from_transport(g.error()));
    own = std::move(*g);
    return {};
  };
  auto candidates = [&] { return Candidates{own->public_addr, own->local_addr}; };

  // A resume token takes precedence over both roles' set-up: no login, slot request or device
  // request is sent, only the old token with fresh candidates.
  if (params.resume_token) {
    if (auto g = gather(); !g) co_return Result(std::unexpect, std::move(g.error()));
    ClientMsg msg = ClientMsg::Resume{key, *params.resume_token, params.role == SessionRole::Host,
                                      candidates()};
    if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
      co_return Result(std::unexpect, std::move(s.error()));
    }
  } else if (params.role == SessionRole::Client) {
    if (params.send_target_ready) {
      ClientMsg msg = ClientMsg::TargetReady{key};
      if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
        co_return Result(std::unexpect, std::move(s.error()));
      }
    }
    if (auto g = gather(); !g) co_return Result(std::unexpect, std::move(g.error()));
    ClientMsg msg = ClientMsg::Join{key, candidates()};
    if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
      co_return Result(std::unexpect, std::move(s.error()));
    }
  } else {
    // Host role: each optional step sends its request and blocks on its own answer before the
    // next, so a failure stops the sequence at that step.
    if (params.login) {
      ClientMsg msg = ClientMsg::Login{params.login->login_id, params.login->password,
                                       params.login->device_token};
      if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
        co_return Result(std::unexpect, std::move(s.error()));
      }
      std::string timeout_text = "login timeout";
      WaitHandler handler = login_verdict;
      auto w = co_await gateway_wait(conn, timings.login_wait, std::move(timeout_text),
                                     std::move(handler));
      if (!w) co_return Result(std::unexpect, std::move(w.error()));
    }
    if (params.slot_request) {
      ClientMsg msg =
          ClientMsg::IssueSlot{params.slot_request->user_id, params.slot_request->slot_no, false};
      if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
        co_return Result(std::unexpect, std::move(s.error()));
      }
      std::string timeout_text = "issued wait timeout";
      // The handler writes the issued key into key by reference, so connect_device and the path
      // inputs below use it instead of params.key.
      WaitHandler handler = [&key](const ServerMsg& m) -> WaitVerdict {
        if (const auto* i = m.get_if<ServerMsg::Issued>()) {
          key = i->key;
          return Step{};
        }
        return wait_refusal(m);
      };
      auto w = co_await gateway_wait(conn, timings.issue_wait, std::move(timeout_text),
                                     std::move(handler));
      if (!w) co_return Result(std::unexpect, std::move(w.error()));
      if (params.on_progress) params.on_progress(key);
    }
    if (params.device_id) {
      const std::uint8_t slot = params.slot_request ? params.slot_request->slot_no : 0;
      ClientMsg msg = ClientMsg::ConnectDevice{*params.device_id, key, slot, false};
      if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
        co_return Result(std::unexpect, std::move(s.error()));
      }
      std::string timeout_text = "device_ready wait timeout";
      WaitHandler handler = [](const ServerMsg& m) -> WaitVerdict {
        if (m.get_if<ServerMsg::DeviceReady>()) return Step{};
        return wait_refusal(m);
      };
      auto w = co_await gateway_wait(conn, timings.device_ready_wait, std::move(timeout_text),
                                     std::move(handler));
      if (!w) co_return Result(std::unexpect, std::move(w.error()));
    }
    // Host candidates are gathered only after every gateway wait, so gathered_at is taken just
    // before host_candidates goes out.
    if (auto g = gather(); !g) co_return Result(std::unexpect, std::move(g.error()));
    ClientMsg msg = ClientMsg::HostCandidates{candidates()};
    if (auto s = co_await send_client_msg(conn, std::move(msg)); !s) {
      co_return Result(std::unexpect, std::move(s.error()));
    }
  }

  auto peer = co_await wait_for_peer(conn, timings.peer_wait);
  if (!peer) co_return Result(std::unexpect, std::move(peer.error()));

  PathInputs in;
  in.socket = std::move(*socket);
  in.key = std::move(key);
  in.role = params.role;
  in.own_public = own->public_ep;
  in.own_local = own->local_ep;
  in.gathered_at = own->gathered_at;
  // self_remote is true only when a registered PC was asked for in this attempt.
  in.self_remote = params.device_id.has_value();
  in.try_no = try_no;
  in.relay_addr = params.relay_addr;
  in.peer = std::move(*peer);
  // The websocket carries nothing more, but the gateway keeps the attempt while it stays open:
  // it is closed properly once the path is chosen (or has failed).
  Result result = select_path(std::move(in), timings);
  // Bounds the close handshake by ws_close_wait on the TCP stream; the path result is returned
  // whatever the close does.
  conn.tcp().expires_after(timings.ws_close_wait);
  co_await close_gateway_ws(conn);
  co_return result;
}

}  // namespace quonvel::client_core
