/*
 * Serves the test gateway's websocket protocol: each accepted connection runs `serve`'s read loop,
 * which parses JSON requests and hands them to `handle`, and every reply goes out as a `ServerMsg`
 * through `send`. Accounts, devices, e-mail codes and busy PCs come from the shared `Directory`.
 * Sessions live in `sessions_` under `sessions_mutex_`, keyed by a random hex key that
 * `issue_slot` creates. `host_candidates`, or a `resume` with `host` set, fills a session's host
 * side; `join` or `resume` fills its client side. Once both sides and both connections are
 * present, `try_pair` sends each side the other's candidates.
 */
#include "testnet/gateway.h"

#include <algorithm>
#include <stdexcept>

#include "testnet/log.h"

namespace quonvel::testnet {

using nlohmann::json;
namespace cc = client_core;
using cc::ServerMsg;
using cc::testing::FakeGatewayConn;
using namespace std::chrono_literals;

namespace {

// Thrown by the readers below for a missing or mistyped field. `serve` catches it, logs it and
// answers "bad request", so one malformed request never ends the connection.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns a reference into `req`, which stays valid only while `req` does.
const json& field(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end()) throw BadRequest(std::string("missing ") + key);
  return *it;
}

// A value that is present but not a string is refused, not converted.
std::string text(const json& req, const char* key) {
  const json& v = field(req, key);
  if (!v.is_string()) throw BadRequest(std::string(key) + " is not a string");
  return v.get<std::string>();
}

// An absent key and an explicit null both mean "not given". Any other value that is not a string
// still throws through `text`.
std::optional<std::string> opt_text(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || it->is_null()) return std::nullopt;
  return text(req, key);
}

bool flag(const json& req, const char* key) {
  const json& v = field(req, key);
  if (!v.is_boolean()) throw BadRequest(std::string(key) + " is not a flag");
  return v.get<bool>();
}

// The parser gives non-negative integers the unsigned kind, so the unsigned branch checks only the
// maximum and the signed branch only the minimum. For `uint8_t`, 300 fails 300 > 255 and -1 fails
// -1 < 0. Floats such as 1.5 fail `is_number_integer`.
template <typename T>
T integer(const json& req, const char* key) {
  const json& v = field(req, key);
  if (!v.is_number_integer()) throw BadRequest(std::string(key) + " is not an integer");
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      throw BadRequest(std::string(key) + " out of range");
    }
    return static_cast<T>(u);
  }
  auto s = v.get<std::int64_t>();
  if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
    throw BadRequest(std::string(key) + " out of range");
  }
  return static_cast<T>(s);
}

// A missing address throws through `text` with the inner key name, for example "missing
// public_addr".
cc::Candidates read_candidates(const json& req) {
  const json& c = field(req, "candidates");
  if (!c.is_object()) throw BadRequest("candidates is not an object");
  return cc::Candidates{text(c, "public_addr"), text(c, "local_addr")};
}

}  // namespace

// What one websocket connection has established so far.
struct Gateway::ConnState {
  std::optional<Account> account;  // signed in on this connection
  std::string key;                 // the session this connection issued or joined
  bool viewer = false;             // the viewer's: it issued the session or asked for the PC
};

// The fake server's certificate must name the host the gateway listens on, so that host is added
// to its IP list unless already there. Each accepted connection is handed to `serve`.
Gateway::Gateway(Options options, Directory& directory, RelayServer& relay, AgentLauncher launcher)
    : options_(std::move(options)),
      directory_(directory),
      relay_(relay),
      launcher_(std::move(launcher)) {
  cc::testing::FakeGateway::Options o;
  o.address = options_.host;
  o.port = options_.port;
  if (std::ranges::find(o.cert.ip_addresses, options_.host) == o.cert.ip_addresses.end()) {
    o.cert.ip_addresses.push_back(options_.host);
  }
  server_ = std::make_unique<cc::testing::FakeGateway>([this](FakeGatewayConn& c) { serve(c); },
                                                       std::move(o));
}

// The server, whose callback captures `this`, is reset before any other member is destroyed.
Gateway::~Gateway() { server_.reset(); }

std::uint16_t Gateway::port() const { return server_->port(); }
const std::string& Gateway::ca_pem() const { return server_->pki().ca_cert_pem; }

// One mutex covers every connection. Threads that write to a connection other than their own
// (`try_pair`, `agent_failed`, `target_ready`) therefore never interleave frames with that
// connection's own replies.
void Gateway::send(FakeGatewayConn& conn, const ServerMsg& msg) {
  std::lock_guard lock(send_mutex_);
  conn.send_text(server_msg_json(msg));
}

// Reads with a one-second timeout. Timeouts and non-text frames are skipped, and an oversized or
// unparseable request gets an error reply while the loop goes on.
void Gateway::serve(FakeGatewayConn& conn) {
  ConnState st;
  for (;;) {
    auto frame = conn.read(1s);
    if (frame.kind == FakeGatewayConn::Frame::Kind::Closed) break;
    if (frame.kind != FakeGatewayConn::Frame::Kind::Text) continue;
    if (frame.data.size() > kMaxRequestBytes) {
      send(conn, ServerMsg{ServerMsg::Error{"request too large"}});
      continue;
    }
    // With exceptions off, bad JSON yields a discarded value, which fails `is_object` below.
    json req = json::parse(frame.data, nullptr, /*allow_exceptions=*/false);
    if (!req.is_object() || !req.contains("type") || !req["type"].is_string()) {
      send(conn, ServerMsg{ServerMsg::Error{"bad request"}});
      continue;
    }
    try {
      handle(conn, st, req);
    } catch (const BadRequest& e) {
      log("gateway: bad {} request: {}", req["type"].get<std::string>(), e.what());
      send(conn, ServerMsg{ServerMsg::Error{"bad request"}});
    }
  }
  // The sessions themselves stay. Only pointers to this closed connection are cleared, so pairing
  // and notices never write to it, and a later `join` or `resume` can fill the side again.
  forget_resident(conn);
  // A side that goes away before pairing no longer counts as present.
  std::lock_guard lock(sessions_mutex_);
  for (auto& [key, s] : sessions_) {
    // Logged for the order of a session's end: what the PC got before the viewer's connection
    // to the gateway went.
    if (s.keepalive_conn == &conn) {
      log("gateway: the viewer's keepalive connection of session {} closed", short_key(key));
    } else if (st.viewer && key == st.key) {
      log("gateway: the viewer's connection of session {} closed", short_key(key));
    }
    if (s.host_conn == &conn) s.host_conn = nullptr;
    if (s.client_conn == &conn) s.client_conn = nullptr;
    if (s.keepalive_conn == &conn) s.keepalive_conn = nullptr;
  }
}

// The host connection is taken out under the lock and told outside it. Clearing the host
// candidates keeps `try_pair` from pairing until that side reports again.
void Gateway::agent_failed(const std::string& key, const std::string& reason) {
  FakeGatewayConn* host = nullptr;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    host = std::exchange(it->second.host_conn, nullptr);
    it->second.host.reset();
  }
  if (host != nullptr) send(*host, ServerMsg{ServerMsg::Rejected{"agent: " + reason}});
}

// The key is drawn before locking. At `kMaxSessions` the session with the lowest `order`, the
// oldest created, is evicted first, so the table never grows past the limit. The relay is then
// told to accept the relay id derived from this key.
std::string Gateway::new_session(std::int64_t user_id, std::uint8_t slot_no) {
  std::string key = directory_.random_hex(10);
  std::lock_guard lock(sessions_mutex_);
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::ranges::min_element(
        sessions_, [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    sessions_.erase(oldest);
  }
  Session s;
  s.key = key;
  s.resume_token = directory_.random_hex(16);
  s.user_id = user_id;
  s.slot_no = slot_no;
  s.order = next_order_++;
  sessions_[key] = std::move(s);
  relay_.allow(transport::relay_id_from_slice(std::string_view(key)));
  return key;
}

// Returns without effect until both sides have sent candidates and both connections are present.
// Both sides are consumed under the lock, so a second call cannot pair twice and a later resume
// must report again. The resume token is kept, and the sends happen after unlocking.
void Gateway::try_pair(const std::string& key) {
  FakeGatewayConn* host = nullptr;
  FakeGatewayConn* client = nullptr;
  ServerMsg::Peer to_host, to_client;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    if (!s.host || !s.client || !s.host_conn || !s.client_conn) return;
    // A fresh key for every pairing: it exists only in these two messages.
    std::string psk = directory_.random_hex(32);
    to_host = {*s.client, psk, s.resume_token};
    to_client = {*s.host, psk, s.resume_token};
    host = std::exchange(s.host_conn, nullptr);
    client = std::exchange(s.client_conn, nullptr);
    s.host.reset();
    s.client.reset();
  }
  log("gateway: session {} paired (host {} / agent {})", short_key(key),
      to_client.candidates.public_addr, to_host.candidates.public_addr);
  send(*host, ServerMsg{to_host});
  send(*client, ServerMsg{to_client});
}

// Resident requests are offered to `handle_resident` first; only the rest reach the type dispatch
// below.
void Gateway::handle(FakeGatewayConn& conn, ConnState& st, const json& req) {
  const std::string type = req["type"].get<std::string>();
  if (handle_resident(conn, type, req)) return;
  auto reply = [&](auto msg) { send(conn, ServerMsg{std::move(msg)}); };
  // Requests that carry credentials check them first and answer a refusal as login_failed.
  auto sign_in = [&]() -> std::optional<Account> {
    // A missing `login_id` or `password` throws `BadRequest` before any credential check.
    auto acc = directory_.check(text(req, "login_id"), text(req, "password"));
    if (!acc) {
      reply(ServerMsg::LoginFailed{acc.error().reason, acc.error().locked});
      return std::nullopt;
    }
    return *acc;
  };
  // Records the account on this connection; `issue_slot` and `connect_device` rely on it.
  auto login_ok = [&](const Account& a, std::optional<std::string> token) {
    st.account = a;
    reply(ServerMsg::LoginOk{a.user_id,
                             a.display_name,
                             a.seat_count,
                             directory_.in_use_slots(a.user_id),
                             std::nullopt,
                             std::move(token),
                             {}});
  };

  // There is only this one gate, so a client that excludes this host has nothing else to be
  // offered.
  if (type == "discover_gate") {
    std::vector<std::string> exclude;
    if (req.contains("exclude")) {
      for (const auto& e : req["exclude"]) {
        if (e.is_string()) exclude.push_back(e.get<std::string>());
      }
    }
    if (std::ranges::find(exclude, options_.host) != exclude.end()) {
      reply(ServerMsg::GateUnavailable{"no other gate"});
    } else {
      reply(ServerMsg::GateAssigned{options_.host});
    }
  } else if (type == "lookup_key_gate") {
    bool known = false;
    {
      std::lock_guard lock(sessions_mutex_);
      // If `key` is missing, `text` throws inside the lock, and `lock_guard` releases it on
      // unwind.
      known = sessions_.contains(text(req, "key"));
    }
    if (known) {
      reply(ServerMsg::KeyGate{options_.host});
    } else {
      reply(ServerMsg::KeyGateNotFound{});
    }
  } else if (type == "login") {
    auto acc = sign_in();
    if (!acc) {
      // What a refused sign-in carried, so a test sees which field took which keys (of the
      // password its length only).
      log("gateway: sign-in refused for {} (password of {} bytes)", text(req, "login_id"),
          text(req, "password").size());
      return;
    }
    log("gateway: sign-in of {}", acc->login_id);
    // `device_token` is required but may be empty. An empty token is never echoed back, so a
    // viewer without one gets `nullopt` in `login_ok`.
    std::string token = text(req, "device_token");
    if (acc->otp && !directory_.trusted(acc->login_id, token)) {
      std::string code = directory_.new_code(acc->login_id);
      log("gateway: e-mail code for {}: {}", acc->login_id, code);
      reply(ServerMsg::LoginOtpRequired{mask_email(acc->email)});
      return;
    }
    login_ok(*acc, token.empty() ? std::nullopt : std::optional(token));
  } else if (type == "verify_otp") {
    auto acc = sign_in();
    if (!acc) return;
    // A pending "code again" request wins: a fresh code is issued and the submitted code is not
    // looked at.
    if (directory_.take_code_again(acc->login_id)) {
      std::string code = directory_.new_code(acc->login_id);
      log("gateway: e-mail code for {}: {}", acc->login_id, code);
      reply(ServerMsg::LoginOtpRequired{mask_email(acc->email)});
      return;
    }
    bool ok = false;
    // `ok` reports the match. The returned token is present only when the code matched and
    // `trust_device` was set.
    auto token =
        directory_.redeem_code(acc->login_id, text(req, "code"), flag(req, "trust_device"), ok);
    if (!ok) {
      reply(ServerMsg::LoginFailed{"인증 코드가 올바르지 않습니다.", false});
      return;
    }
    log("gateway: {} passed the e-mail code check from {}", acc->login_id,
        opt_text(req, "device_name").value_or(""));
    login_ok(*acc, token);
  } else if (type == "device_list") {
    auto acc = sign_in();
    if (!acc) return;
    reply(ServerMsg::DeviceListResult{directory_.devices(acc->login_id), 10u});
  } else if (type == "rename_device") {
    auto acc = sign_in();
    if (!acc) return;
    bool ok = directory_.rename(acc->login_id, text(req, "device_id"), text(req, "alias"));
    reply(ServerMsg::DeviceRenamed{ok, ok ? std::nullopt : std::optional<std::string>("없는 PC")});
  } else if (type == "remove_device") {
    auto acc = sign_in();
    if (!acc) return;
    bool ok = directory_.remove(acc->login_id, text(req, "device_id"));
    reply(ServerMsg::DeviceRemoved{ok, ok ? std::nullopt : std::optional<std::string>("없는 PC")});
  } else if (type == "wake_device") {
    auto acc = sign_in();
    if (!acc) return;
    std::string id = text(req, "device_id");
    std::string method = text(req, "method");
    auto ddns = opt_text(req, "ddns_host");
    auto dev = directory_.device(id);
    // The device must both exist and belong to the signed-in account. Either failure is answered
    // as `unknown_mac`, so another account's PC looks the same as no PC.
    bool owned = std::ranges::any_of(directory_.devices(acc->login_id),
                                     [&](const auto& d) { return d.device_id == id; });
    if (!dev || !owned) {
      reply(ServerMsg::WakeResult{"unknown_mac", method, std::nullopt});
      return;
    }
    // A relayed wake needs another online PC of the account. A router wake needs a DDNS host from
    // the request or from the stored device. Either success marks the device online at once.
    if (method == "relay") {
      auto via = directory_.online_neighbour(acc->login_id, id);
      if (!via) {
        reply(ServerMsg::WakeResult{"no_relay", method, std::nullopt});
        return;
      }
      directory_.set_online(id);
      reply(ServerMsg::WakeResult{"sent", method, via});
    } else if (method == "router") {
      if (!ddns && !dev->ddns_host) {
        reply(ServerMsg::WakeResult{"no_endpoint", method, std::nullopt});
        return;
      }
      directory_.set_online(id);
      reply(ServerMsg::WakeResult{"sent", method, std::nullopt});
    } else {
      reply(ServerMsg::WakeResult{"unknown_mac", method, std::nullopt});
    }
    // Reached for sent wakes and for an unknown method; the earlier refusals return first.
    log("gateway: wake {} by {}", id, method);
  } else if (type == "issue_slot") {
    // Needs a sign-in on this same connection. With `seat_count` 2 and slot 1 in use, slot 2 is
    // issued, while slots 0, 1 and 3 are rejected.
    if (!st.account) {
      reply(ServerMsg::Rejected{"login required"});
      return;
    }
    auto user_id = integer<std::int64_t>(req, "user_id");
    auto slot_no = integer<std::uint8_t>(req, "slot_no");
    auto in_use = directory_.in_use_slots(st.account->user_id);
    if (user_id != st.account->user_id) {
      reply(ServerMsg::Rejected{"user mismatch"});
    } else if (slot_no < 1 || slot_no > st.account->seat_count ||
               std::ranges::find(in_use, slot_no) != in_use.end()) {
      reply(ServerMsg::Rejected{"slot unavailable"});
    } else {
      st.key = new_session(user_id, slot_no);
      st.viewer = true;
      log("gateway: issued session {} (slot {})", short_key(st.key), slot_no);
      reply(ServerMsg::Issued{st.key});
    }
  } else if (type == "connect_device") {
    // `owned` is false without an account, so the `||` short-circuits before `st.account` is read.
    // The session must also exist and belong to the same user.
    std::string id = text(req, "device_id");
    std::string key = text(req, "key");
    auto slot_no = integer<std::uint8_t>(req, "slot_no");
    bool owned =
        st.account && std::ranges::any_of(directory_.devices(st.account->login_id),
                                          [&](const auto& d) { return d.device_id == id; });
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = sessions_.find(key);
      if (!owned || it == sessions_.end() || it->second.user_id != st.account->user_id) {
        owned = false;
      } else {
        // The connection is recorded as the host before the device checks, so `target_ready` can
        // reach it.
        it->second.host_conn = &conn;
      }
    }
    if (!owned) {
      reply(ServerMsg::Rejected{"unknown device or session"});
      return;
    }
    if (auto dev = directory_.device(id); dev && dev->locked) {
      reply(ServerMsg::Rejected{"device_locked"});
      return;
    }
    // A failed claim is told apart by re-reading the device: still online means another session
    // holds it.
    if (!directory_.claim(id, slot_no, st.account->user_id)) {
      auto dev = directory_.device(id);
      reply(ServerMsg::Rejected{dev && dev->online ? "device busy" : "device offline"});
      return;
    }
    {
      std::lock_guard lock(sessions_mutex_);
      // The device is recorded so that a host-side resume can relaunch its agent.
      if (auto it = sessions_.find(key); it != sessions_.end()) it->second.device_id = id;
    }
    st.key = key;
    st.viewer = true;
    log("gateway: launching agent of {} for session {}", id, short_key(key));
    // No resume token: this is the agent's first launch for the session.
    launch_agent(AgentLaunch{id, key, std::nullopt, directory_.peer_kind(id)});
  } else if (type == "target_ready") {
    // The agent is up: tell the waiting viewer.
    std::string key = text(req, "key");
    // The connection that receives `DeviceReady` is the one `connect_device` or a host-side resume
    // recorded. The notice is dropped when the session or that connection is gone.
    FakeGatewayConn* host = nullptr;
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = sessions_.find(key);
      if (it != sessions_.end()) host = it->second.host_conn;
    }
    if (host != nullptr) send(*host, ServerMsg{ServerMsg::DeviceReady{key}});
  } else if (type == "host_candidates") {
    // Needs a session key already set on this connection by `issue_slot` or `connect_device`.
    auto cands = read_candidates(req);
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = sessions_.find(st.key);
      if (st.key.empty() || it == sessions_.end()) {
        reply(ServerMsg::Rejected{"no session"});
        return;
      }
      it->second.host = cands;
      it->second.host_conn = &conn;
    }
    launch_support_agent(st.key);
    try_pair(st.key);
  } else if (type == "join" || type == "resume") {
    std::string key = text(req, "key");
    auto cands = read_candidates(req);
    // `host` is read only for `resume` and is required there; a `join` is always the client side.
    bool host_side = type == "resume" && flag(req, "host");
    std::optional<AgentLaunch> relaunch;
    if (type == "resume") {
      // Checked outside the lock first; the token is compared again under the lock below.
      if (auto refusal = resume_refusal(key, text(req, "token"))) {
        log("gateway: resume of session {} refused: {}", short_key(key), *refusal);
        reply(ServerMsg::Rejected{*refusal});
        return;
      }
    }
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = sessions_.find(key);
      if (it == sessions_.end() ||
          (type == "resume" && text(req, "token") != it->second.resume_token)) {
        reply(ServerMsg::Rejected{"unknown session"});
        return;
      }
      Session& s = it->second;
      if (host_side) {
        s.host = cands;
        s.host_conn = &conn;
        // The agent's old path is gone as well; it resumes from a new socket.
        if (!s.device_id.empty() && !s.client_conn) {
          relaunch =
              AgentLaunch{s.device_id, key, s.resume_token, directory_.peer_kind(s.device_id)};
          // Busy again if the earlier agent already gave the PC up.
          directory_.claim(s.device_id, s.slot_no, s.user_id);
        }
      } else {
        s.client = cands;
        s.client_conn = &conn;
        // Only a client-side resume notifies the other side; a `join` does not.
        if (type == "resume") tell_peer_resuming(s);
      }
    }
    st.key = key;
    // The agent is launched only after the sessions lock has been released.
    if (relaunch) launch_agent(*relaunch);
    try_pair(key);
  } else if (type == "session_keepalive") {
    // Registers `conn` as the session's keepalive connection, which `serve` clears when this
    // connection closes.
    watch_keepalive(text(req, "key"), conn);
    log("gateway: keepalive of session {} on path {}{}", short_key(text(req, "key")),
        text(req, "path"), flag(req, "relayed") ? " (relayed)" : "");
  } else if (type == "session_heartbeat") {
    log("gateway: heartbeat of session {}", short_key(text(req, "key")));
  } else if (type == "device_heartbeat" || type == "device_session_ended" ||
             type == "device_unregister") {
    // Agents of this service announce themselves through the gateway itself.
  } else {
    // The connection stays open after an unsupported type.
    reply(ServerMsg::Error{"unsupported request"});
  }
}

}  // namespace quonvel::testnet
