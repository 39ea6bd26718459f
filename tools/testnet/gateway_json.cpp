// The gateway's side of the JSON: its replies written, the requests read.

#include <nlohmann/json.hpp>

#include "testnet/gateway.h"

namespace quonvel::testnet {

using nlohmann::ordered_json;
namespace cc = client_core;

namespace {

// A missing optional string is written as JSON null rather than left out, so the key is present in
// every object that uses this helper.
ordered_json opt(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Both addresses go out as a two-field object; this is the shape of "candidates" inside a "peer"
// message.
ordered_json candidates(const cc::Candidates& c) {
  return ordered_json{{"public_addr", c.public_addr}, {"local_addr", c.local_addr}};
}

// ordered_json keeps insertion order, so device entries always list their keys in this order; the
// two optional strings pass through opt and appear as null when absent.
ordered_json device(const cc::DeviceEntry& d) {
  ordered_json j;
  j["device_id"] = d.device_id;
  j["alias"] = d.alias;
  j["busy"] = d.busy;
  j["online"] = d.online;
  j["relay_wol_capable"] = d.relay_wol_capable;
  j["router_wol_capable"] = d.router_wol_capable;
  j["ddns_host"] = opt(d.ddns_host);
  j["wol_forward_port"] = d.wol_forward_port;
  j["server_domain"] = opt(d.server_domain);
  j["locked"] = d.locked;
  return j;
}

// A visitor over the ServerMsg variant that holds the target object by reference: each overload
// writes "type" first and then its message's fields, so the caller's object holds the result once
// std::visit returns.
struct Writer {
  ordered_json& j;
  void operator()(const cc::ServerMsg::GateAssigned& m) {
    j["type"] = "gate_assigned";
    j["server_domain"] = m.server_domain;
  }
  void operator()(const cc::ServerMsg::GateUnavailable& m) {
    j["type"] = "gate_unavailable";
    j["reason"] = m.reason;
  }
  void operator()(const cc::ServerMsg::KeyGate& m) {
    j["type"] = "key_gate";
    j["server"] = m.server;
  }
  void operator()(const cc::ServerMsg::KeyGateNotFound&) { j["type"] = "key_gate_not_found"; }
  void operator()(const cc::ServerMsg::LoginOk& m) {
    j["type"] = "login_ok";
    j["user_id"] = m.user_id;
    j["display_name"] = m.display_name;
    j["seat_count"] = m.seat_count;
    j["in_use_slots"] = m.in_use_slots;
    // "ice" is written as null in every login reply; no field of LoginOk feeds it.
    j["ice"] = nullptr;
    j["device_token"] = opt(m.device_token);
    j["features"] = m.features;
  }
  void operator()(const cc::ServerMsg::LoginOtpRequired& m) {
    j["type"] = "login_otp_required";
    j["email_masked"] = m.email_masked;
  }
  void operator()(const cc::ServerMsg::LoginFailed& m) {
    j["type"] = "login_failed";
    j["reason"] = m.reason;
    j["locked"] = m.locked;
  }
  void operator()(const cc::ServerMsg::Issued& m) {
    j["type"] = "issued";
    j["key"] = m.key;
  }
  void operator()(const cc::ServerMsg::Rejected& m) {
    j["type"] = "rejected";
    j["reason"] = m.reason;
  }
  void operator()(const cc::ServerMsg::Peer& m) {
    j["type"] = "peer";
    j["candidates"] = candidates(m.candidates);
    j["psk"] = m.psk;
    j["resume"] = m.resume;
  }
  void operator()(const cc::ServerMsg::PeerResuming& m) {
    j["type"] = "peer_resuming";
    j["key"] = m.key;
  }
  void operator()(const cc::ServerMsg::Error& m) {
    j["type"] = "error";
    j["reason"] = m.reason;
  }
  void operator()(const cc::ServerMsg::DeviceListResult& m) {
    j["type"] = "device_list_result";
    j["devices"] = ordered_json::array();
    for (const auto& d : m.devices) j["devices"].push_back(device(d));
    // device_limit is an optional number, so it is handled inline instead of through opt, which
    // takes strings only; no limit becomes null.
    j["device_limit"] = m.device_limit ? ordered_json(*m.device_limit) : ordered_json(nullptr);
  }
  void operator()(const cc::ServerMsg::DeviceRemoved& m) {
    j["type"] = "device_removed";
    j["ok"] = m.ok;
    j["reason"] = opt(m.reason);
  }
  void operator()(const cc::ServerMsg::DeviceRenamed& m) {
    j["type"] = "device_renamed";
    j["ok"] = m.ok;
    j["reason"] = opt(m.reason);
  }
  void operator()(const cc::ServerMsg::DeviceReady& m) {
    j["type"] = "device_ready";
    j["key"] = m.key;
  }
  void operator()(const cc::ServerMsg::DeviceLaunch& m) {
    j["type"] = "device_launch";
    j["key"] = m.key;
    j["slot_no"] = m.slot_no;
    j["webrtc"] = m.webrtc;
  }
  void operator()(const cc::ServerMsg::WakeResult& m) {
    j["type"] = "wake_result";
    j["status"] = m.status;
    j["method"] = m.method;
    j["via_alias"] = opt(m.via_alias);
  }
  // The gateway never sends the rest.
  template <typename T>
  void operator()(const T&) {
    // Any alternative without an overload of its own lands here and is written as an internal
    // error, so every ServerMsg kind still produces a complete JSON object.
    j["type"] = "error";
    j["reason"] = "internal";
  }
};

}  // namespace

// std::visit calls the Writer overload for the alternative held in msg.value; dump then gives
// compact JSON text.
std::string server_msg_json(const cc::ServerMsg& msg) {
  // The object is created empty before the visit, and because it is ordered, the "type" key that
  // each overload writes first also comes first in the text.
  ordered_json j = ordered_json::object();
  std::visit(Writer{j}, msg.value);
  return j.dump();
}

}  // namespace quonvel::testnet
