// The gateway's part in support sessions and resumes: the customer's agent that joins a support
// session, the refusals of a resume, and the viewer's keepalive connection, which hears that the
// customer's side is coming back.

#include "testnet/gateway.h"
#include "testnet/log.h"

namespace quonvel::testnet {

namespace cc = client_core;

const cc::testing::TestPki& Gateway::pki() const { return server_->pki(); }

void Gateway::launch_support_agent(const std::string& key) {
  if (!options_.support_agent) return;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(key);
    // A session for a registered PC has its agent already; a support session gets one once.
    if (it == sessions_.end() || !it->second.device_id.empty() || it->second.support_launched) {
      return;
    }
    it->second.support_launched = true;
  }
  AgentLaunch launch;
  launch.peer_kind = *options_.support_agent;
  launch.device_id = fmt::format("{}-{}", launch.peer_kind == 1 ? "phone" : "pc", key.substr(0, 4));
  launch.key = key;
  launch.support = true;
  launch.delay = options_.support_delay;
  log("gateway: customer {} joins support session {} in {} ms", launch.device_id, short_key(key),
      launch.delay.count());
  launcher_(std::move(launch));
}

std::optional<std::string> Gateway::resume_refusal(const std::string& key,
                                                   const std::string& token) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  // A session that is forgotten or that its agent ended cannot come back.
  if (it == sessions_.end() || it->second.ended) return "session_ended";
  if (token != it->second.resume_token) return "resume_denied";
  return std::nullopt;
}

void Gateway::session_ended(const std::string& key) {
  std::lock_guard lock(sessions_mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end()) it->second.ended = true;
}

void Gateway::watch_keepalive(const std::string& key, cc::testing::FakeGatewayConn& conn) {
  std::lock_guard lock(sessions_mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end()) it->second.keepalive_conn = &conn;
}

// Called with sessions_mutex_ held, so the connection cannot go away meanwhile (its serving
// thread takes the same lock before it forgets the connection).
void Gateway::tell_peer_resuming(Session& s) {
  if (s.keepalive_conn == nullptr) return;
  log("gateway: session {}: peer resuming, told the viewer's keepalive", short_key(s.key));
  send(*s.keepalive_conn, cc::ServerMsg{cc::ServerMsg::PeerResuming{s.key}});
}

}  // namespace quonvel::testnet
