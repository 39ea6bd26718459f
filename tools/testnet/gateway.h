#pragma once
// The gateway: a TLS websocket server on loopback (the client_core test gateway underneath,
// with a CA and certificate made at start) that answers every request of the viewer and of the
// remote agents with the gateway's JSON messages, and pairs the two sides of each session.
//
// Each websocket connection is served by a thread of its own; the session table and the
// directory are shared between them under their locks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client_core/server_msg.h"
#include "client_core/testing/fake_gateway.h"
#include "testnet/directory.h"
#include "testnet/udp_services.h"

namespace quonvel::testnet {

// What the gateway asks of an agent: join session `key` as the registered PC `device_id`
// (or resume it with `resume_token`). A customer's agent of a support session (`support`) joins
// with the key alone, `delay` after it was asked to; `peer_kind` 1 plays a phone.
struct AgentLaunch {
  std::string device_id;
  std::string key;
  std::optional<std::string> resume_token;
  std::uint8_t peer_kind = 0;
  bool support = false;
  std::chrono::milliseconds delay{0};
};
using AgentLauncher = std::function<void(AgentLaunch)>;

// Gateway messages above this size are refused unread.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// Sessions remembered at once; the oldest is forgotten first.
inline constexpr std::size_t kMaxSessions = 1024;

// The JSON text of one gateway message (object form, "type" first).
std::string server_msg_json(const client_core::ServerMsg& msg);

class Gateway {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    // A customer's agent of this kind (0 a PC, 1 a phone) joins every support session,
    // `support_delay` after the viewer's candidates; none: support sessions wait for nobody.
    std::optional<std::uint8_t> support_agent;
    std::chrono::milliseconds support_delay{500};
    // What a resident agent is told to use (it gathers and relays from its own host).
    std::string stun_addr;
    std::string relay_addr;
  };
  Gateway(Options options, Directory& directory, RelayServer& relay, AgentLauncher launcher);
  ~Gateway();

  std::uint16_t port() const;
  // The agent of session `key` could not join: a viewer still waiting for it is refused with
  // the reason instead of waiting out its time limit.
  void agent_failed(const std::string& key, const std::string& reason);
  const std::string& ca_pem() const;
  // The CA and the gateway's certificate, which the update server shares.
  const client_core::testing::TestPki& pki() const;
  // The agent's side ended session `key` itself: a later resume is refused as "session_ended".
  void session_ended(const std::string& key);

 private:
  struct Session {
    std::string key;
    std::string resume_token;
    std::int64_t user_id = 0;
    std::uint8_t slot_no = 0;
    std::string device_id;
    std::optional<client_core::Candidates> host, client;
    client_core::testing::FakeGatewayConn* host_conn = nullptr;
    client_core::testing::FakeGatewayConn* client_conn = nullptr;
    client_core::testing::FakeGatewayConn* keepalive_conn = nullptr;  // the viewer's keepalive
    bool ended = false;
    bool support_launched = false;
    std::uint64_t order = 0;
  };
  struct ConnState;

  void serve(client_core::testing::FakeGatewayConn& conn);
  void handle(client_core::testing::FakeGatewayConn& conn, ConnState& st,
              const nlohmann::json& req);
  void send(client_core::testing::FakeGatewayConn& conn, const client_core::ServerMsg& msg);
  std::string new_session(std::int64_t user_id, std::uint8_t slot_no);
  // Resident agents (gateway_resident.cpp): agents running as processes of their own, on
  // their own hosts, that keep a websocket to the gateway and are told there to join a
  // session. A device with a resident agent is launched through it, any other in-process.
  bool handle_resident(client_core::testing::FakeGatewayConn& conn, const std::string& type,
                       const nlohmann::json& req);
  void launch_agent(AgentLaunch launch);
  void forget_resident(client_core::testing::FakeGatewayConn& conn);
  // Sends each side the other's candidates with a fresh pre-shared key once both are known.
  void try_pair(const std::string& key);
  // gateway_support.cpp: the customer's agent of a support session, resume refusals, the
  // keepalive connection that hears of a resuming peer.
  void launch_support_agent(const std::string& key);
  std::optional<std::string> resume_refusal(const std::string& key, const std::string& token);
  void watch_keepalive(const std::string& key, client_core::testing::FakeGatewayConn& conn);
  void tell_peer_resuming(Session& s);

  Options options_;
  Directory& directory_;
  RelayServer& relay_;
  AgentLauncher launcher_;
  std::mutex send_mutex_;  // one write at a time on any connection
  std::mutex sessions_mutex_;
  std::map<std::string, Session> sessions_;  // by key; guarded by sessions_mutex_
  std::uint64_t next_order_ = 0;
  // The websocket of each device's resident agent; guarded by sessions_mutex_.
  std::map<std::string, client_core::testing::FakeGatewayConn*> residents_;
  std::unique_ptr<client_core::testing::FakeGateway> server_;
};

}  // namespace quonvel::testnet
