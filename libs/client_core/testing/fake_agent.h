#pragma once
// The remote side of a session for tests: on a thread of its own it connects in the Client
// role (join with the session key, punch, answer the handshake, or the same over the relay),
// then runs a KCP driver and answers every sealed message M with the sealed message "echo:" + M.

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "client_core/device_connection.h"

namespace quonvel::client_core::testing {

class FakeAgent {
 public:
  FakeAgent(ConnectParams params, ConnectTimings timings);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  // "ok <label>" once connected, or the error's display text; nullopt while still connecting
  // after `timeout`.
  std::optional<std::string> result(std::chrono::milliseconds timeout);

 private:
  void run(ConnectParams params, ConnectTimings timings);

  std::promise<std::string> result_promise_;
  std::shared_future<std::string> result_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quonvel::client_core::testing
