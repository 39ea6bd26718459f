#pragma once
// A blocking gateway connection for the agents (and the end-to-end test): the project's own
// websocket client run on a private single-threaded io_context, one call at a time. A read
// that runs out of time stays pending and completes in a later read, so no frame is lost.
// Owned by one thread.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "client_core/client_msg.h"
#include "client_core/core_error.h"
#include "client_core/gateway_ws_fwd.h"
#include "client_core/server_msg.h"

namespace boost::beast {
template <class Allocator>
class basic_flat_buffer;
}  // namespace boost::beast

namespace quonvel::testnet {

class GatewayLink {
 public:
  static std::expected<std::unique_ptr<GatewayLink>, client_core::CoreError> open(
      const std::string& url);
  ~GatewayLink();

  std::expected<void, client_core::CoreError> send(client_core::ClientMsg msg);
  // The next decoded gateway message; frames that do not decode are passed over. Fails with
  // "ws closed", the read error's text, or `timeout_text` when `limit` passes first.
  std::expected<client_core::ServerMsg, client_core::CoreError> next(
      std::chrono::milliseconds limit, const std::string& timeout_text);

  // The service's own messages between its gateway and its resident agents: JSON texts that
  // are not part of the gateway protocol.
  std::expected<void, client_core::CoreError> send_text(std::string text);
  std::expected<std::string, client_core::CoreError> next_text(std::chrono::milliseconds limit,
                                                               const std::string& timeout_text);

 private:
  // Runs the context until `done` or the deadline.
  template <typename Done>
  bool run_until(Done done, std::chrono::steady_clock::time_point deadline);
  GatewayLink();

  boost::asio::io_context ioc_;
  std::unique_ptr<client_core::GatewayWs> ws_;
  // A beast::flat_buffer, held by pointer so users of this class need no websocket headers.
  std::unique_ptr<boost::beast::basic_flat_buffer<std::allocator<char>>> buffer_;
  bool reading_ = false;
  std::optional<boost::system::error_code> read_result_;
};

}  // namespace quonvel::testnet
