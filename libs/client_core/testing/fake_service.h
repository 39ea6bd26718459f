#pragma once
// The gateway side of a whole connection for tests: a FakeGateway whose handler answers the
// viewer's requests (login, issue_slot, connect_device) from a script, and pairs the side that
// sends its candidates ("host_candidates" or "resume") with the side that joins ("join"),
// handing each the other's candidates, one pre-shared key and a resume token.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_core/server_msg.h"
#include "client_core/testing/fake_gateway.h"

namespace quonvel::client_core::testing {

inline constexpr const char* kTestPskHex =
    "4a6f696e2074686520717561727465726c792070616972696e67207465737421";

class PairingGateway {
 public:
  struct Options {
    std::string key = "K1234567";
    std::string psk_hex = kTestPskHex;
    std::string resume = "tok-1";
    // Hands each side candidates where nobody listens, so punching fails.
    bool block_direct = false;
    // The texts sent in answer to each request type; types not listed get the defaults
    // (login_ok, issued with the key, device_ready with the key). An empty list: no answer.
    std::map<std::string, std::vector<std::string>> replies;
  };

  explicit PairingGateway(Options options);
  ~PairingGateway();

  std::string url() const { return gateway_.url(); }
  const TestPki& pki() const { return gateway_.pki(); }
  // Every text the host side sent, in order; waits for the handlers first.
  std::vector<std::string> host_messages();
  // When the host side's latest request arrived (none before the first).
  std::optional<std::chrono::steady_clock::time_point> last_request_at();

  // How the host side's websocket ended after the peer message: whether the viewer closed it
  // with a close frame, and how long after the peer message. Waits for the handlers first.
  struct HostEnd {
    bool close_frame = false;
    std::chrono::steady_clock::duration after_peer{};
  };
  std::optional<HostEnd> host_end();

 private:
  void handle(FakeGatewayConn& c);
  std::string peer_json(const Candidates& c) const;

  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Candidates> host_, client_;
  std::vector<std::string> host_messages_;
  std::optional<std::chrono::steady_clock::time_point> last_request_at_;
  std::optional<HostEnd> host_end_;
  FakeGateway gateway_;
};

// The "type" of a request text ("" when it has none).
std::string request_type(const std::string& json);

}  // namespace quonvel::client_core::testing
