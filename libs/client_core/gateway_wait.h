#pragma once
// The bounded wait for a gateway reply that connection set-up repeats for each of its steps:
// read frames until the step's handler decides, the deadline (fixed when the wait starts)
// passes, or the websocket fails. Frames that do not decode and messages the handler does not
// want are passed over without moving the deadline. Pings are answered by the websocket layer
// itself while it reads.
//
// Runs on the coroutine that owns the GatewayWs.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_core/core_error.h"
#include "client_core/gateway_ws_fwd.h"
#include "client_core/server_msg.h"

namespace quonvel::client_core {

// What the handler makes of one message: nothing to keep waiting, else the wait's outcome.
using WaitVerdict = std::optional<std::expected<void, CoreError>>;
using WaitHandler = std::function<WaitVerdict(const ServerMsg&)>;

// The next gateway message that decodes, read before `deadline`. Fails with
// CoreError::Signaling: `timeout_text` when the time runs out, "ws closed" at the end of the
// stream, or the read error's text. Every request's reply wait is a loop around this.
asio::awaitable<std::expected<ServerMsg, CoreError>> next_server_msg(
    GatewayWs& conn, std::chrono::steady_clock::time_point deadline,
    const std::string& timeout_text);

// Waits up to `length` for the message `handler` decides on; fails as next_server_msg.
asio::awaitable<std::expected<void, CoreError>> gateway_wait(GatewayWs& conn,
                                                             std::chrono::milliseconds length,
                                                             std::string timeout_text,
                                                             WaitHandler handler);

}  // namespace quonvel::client_core
