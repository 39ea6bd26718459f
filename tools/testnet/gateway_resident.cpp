// The gateway's side of resident agents. Their messages are the service's own JSON texts:
//   agent → gateway: {"type":"resident_online","device_id":ID}
//                    {"type":"resident_released","device_id":ID}
//                    {"type":"resident_failed","key":KEY,"reason":TEXT}
//                    {"type":"resident_heartbeat","device_id":ID}      (every second)
//   gateway → agent: {"type":"resident_ready","stun":ADDR,"relay":ADDR}
//                    {"type":"agent_launch","device_id":ID,"key":KEY,"peer_kind":N[,"resume_token":T]}

#include <nlohmann/json.hpp>

#include "testnet/gateway.h"
#include "testnet/json_fields.h"
#include "testnet/log.h"

namespace quonvel::testnet {

using client_core::testing::FakeGatewayConn;
using json = nlohmann::json;

// Returns false only for types without the "resident_" prefix, leaving those to the gateway
// protocol; every "resident_" type, known or not, is consumed here and returns true, and bad or
// unknown ones get a JSON error on the same connection.
bool Gateway::handle_resident(FakeGatewayConn& conn, const std::string& type, const json& req) {
  if (!type.starts_with("resident_")) return false;
  // The error is written under send_mutex_ like every other write, so it cannot interleave with a
  // reply sent from another connection's thread.
  auto bad = [&] {
    std::lock_guard lock(send_mutex_);
    conn.send_text(R"({"type":"error","message":"bad request"})");
  };
  if (type == "resident_online") {
    auto id = string_field(req, "device_id");
    // The comma expression sends the error and then returns true; only a device the directory
    // knows can register a resident agent.
    if (!id || !directory_.device(*id)) return bad(), true;
    {
      std::lock_guard lock(sessions_mutex_);
      // A second "resident_online" for the same device replaces the earlier connection.
      residents_[*id] = &conn;
    }
    log("gateway: resident agent of {} online", *id);
    json ready{
        {"type", "resident_ready"}, {"stun", options_.stun_addr}, {"relay", options_.relay_addr}};
    std::lock_guard lock(send_mutex_);
    conn.send_text(ready.dump());
  } else if (type == "resident_released") {
    auto id = string_field(req, "device_id");
    if (!id) return bad(), true;
    bool registered = false;
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = residents_.find(*id);
      // The comparison is by pointer, so the registration must be this very connection, not merely
      // some connection for the same device.
      registered = it != residents_.end() && it->second == &conn;
    }
    // Only the device's own agent can give it up.
    if (registered) directory_.release(*id);
  } else if (type == "resident_heartbeat") {
    // Keeps the connection (and the agent's router's mapping for it) alive; nothing to answer.
  } else if (type == "resident_failed") {
    auto key = string_field(req, "key");
    auto reason = string_field(req, "reason");
    if (!key || !reason) return bad(), true;
    agent_failed(*key, *reason);
  } else {
    bad();
  }
  return true;
}

void Gateway::launch_agent(AgentLaunch launch) {
  FakeGatewayConn* resident = nullptr;
  {
    std::lock_guard lock(sessions_mutex_);
    // The lock covers only the lookup; launcher_ and the send below run without sessions_mutex_
    // held.
    if (auto it = residents_.find(launch.device_id); it != residents_.end()) resident = it->second;
  }
  if (resident == nullptr) {
    // With no resident agent, the in-process launcher receives the whole AgentLaunch, including
    // support and delay.
    launcher_(std::move(launch));
    return;
  }
  // The resident agent is told only device, key and peer kind (plus the resume token when set);
  // support and delay are not sent.
  json msg{{"type", "agent_launch"},
           {"device_id", launch.device_id},
           {"key", launch.key},
           {"peer_kind", launch.peer_kind}};
  if (launch.resume_token) msg["resume_token"] = *launch.resume_token;
  log("gateway: session {} handed to the resident agent of {}", short_key(launch.key),
      launch.device_id);
  std::lock_guard lock(send_mutex_);
  resident->send_text(msg.dump());
}

void Gateway::forget_resident(FakeGatewayConn& conn) {
  std::lock_guard lock(sessions_mutex_);
  // Removes every entry that points at this connection, however many devices it registered.
  std::erase_if(residents_, [&](const auto& r) { return r.second == &conn; });
}

}  // namespace quonvel::testnet
