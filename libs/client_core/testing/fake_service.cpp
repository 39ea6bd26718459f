/*
 * Implements PairingGateway on top of FakeGateway, which runs handle() once per websocket
 * connection. All connections share the candidates, the host's message log and its end record
 * under mutex_. changed_ lets the host and joining sides wait for each other's candidates. The
 * accessors that report a finished exchange join the handlers before reading.
 */
#include "client_core/testing/fake_service.h"

#include <fmt/format.h>

#include "client_core/client_msg.h"

namespace quonvel::client_core::testing {

namespace {

// Plain text search, not JSON parsing: finds the first "name":" and returns everything up to the
// next double quote. A missing or non-string field yields an empty string.
std::string field(const std::string& json, const std::string& name) {
  const std::string start = "\"" + name + "\":\"";
  auto at = json.find(start);
  if (at == std::string::npos) return {};
  at += start.size();
  return json.substr(at, json.find('"', at) - at);
}

// Renders s through append_json_string for insertion as a value in the reply templates.
std::string json_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

}  // namespace

std::string request_type(const std::string& json) { return field(json, "type"); }

PairingGateway::PairingGateway(Options options)
    : options_(std::move(options)), gateway_([this](FakeGatewayConn& c) { handle(c); }) {}

PairingGateway::~PairingGateway() = default;

std::vector<std::string> PairingGateway::host_messages() {
  gateway_.join_handlers();
  std::lock_guard lock(mutex_);
  return host_messages_;
}

std::optional<std::chrono::steady_clock::time_point> PairingGateway::last_request_at() {
  std::lock_guard lock(mutex_);
  return last_request_at_;
}

std::optional<PairingGateway::HostEnd> PairingGateway::host_end() {
  gateway_.join_handlers();
  std::lock_guard lock(mutex_);
  return host_end_;
}

std::string PairingGateway::peer_json(const Candidates& c) const {
  Candidates shown = c;
  // Both sides get the same unreachable candidates instead of the real ones.
  if (options_.block_direct) shown = {"127.0.0.1:9", "127.0.0.1:9"};
  return fmt::format(
      R"({{"type":"peer","candidates":{{"public_addr":{},"local_addr":{}}},"psk":{},"resume":{}}})",
      json_text(shown.public_addr), json_text(shown.local_addr), json_text(options_.psk_hex),
      json_text(options_.resume));
}

// Every connection counts as the host until it sends "join", and then stays the joining side for
// good. A read failure, after the 30 s wait or on close, ends the handler.
void PairingGateway::handle(FakeGatewayConn& c) {
  bool is_host = true;
  std::optional<std::chrono::steady_clock::time_point> peer_sent_at;
  for (;;) {
    auto text = c.read_text(std::chrono::seconds(30));
    if (!text) {
      // Only a host connection that was actually sent a peer message records how it ended.
      if (is_host && peer_sent_at) {
        std::lock_guard lock(mutex_);
        host_end_ = HostEnd{c.client_closed(), std::chrono::steady_clock::now() - *peer_sent_at};
      }
      return;
    }
    const std::string type = request_type(*text);
    if (type == "join") is_host = false;
    if (is_host) {
      std::lock_guard lock(mutex_);
      host_messages_.push_back(*text);
      last_request_at_ = std::chrono::steady_clock::now();
    }
    // Each side stores its own candidates, wakes the other, then waits up to 30 s for the other's.
    // On timeout nothing is sent and the loop reads on. A later host or join overwrites the stored
    // candidates.
    if (type == "host_candidates" || type == "resume" || type == "join") {
      Candidates mine{field(*text, "public_addr"), field(*text, "local_addr")};
      std::optional<Candidates> theirs;
      {
        std::unique_lock lock(mutex_);
        (is_host ? host_ : client_) = mine;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return (is_host ? client_ : host_).has_value(); });
        theirs = is_host ? client_ : host_;
      }
      // The timestamp is set only when the send succeeded, so host_end stays empty otherwise.
      if (theirs && c.send_text(peer_json(*theirs)))
        peer_sent_at = std::chrono::steady_clock::now();
      continue;
    }
    // A scripted list overrides the defaults, even for login. Types neither scripted nor handled
    // below get no reply.
    auto scripted = options_.replies.find(type);
    if (scripted != options_.replies.end()) {
      for (const auto& reply : scripted->second) c.send_text(reply);
    } else if (type == "login") {
      c.send_text(
          R"({"type":"login_ok","user_id":7,"display_name":"상담원","seat_count":2,"in_use_slots":[]})");
    } else if (type == "issue_slot") {
      c.send_text(fmt::format(R"({{"type":"issued","key":{}}})", json_text(options_.key)));
    } else if (type == "connect_device") {
      c.send_text(fmt::format(R"({{"type":"device_ready","key":{}}})", json_text(options_.key)));
    }
  }
}

}  // namespace quonvel::client_core::testing
