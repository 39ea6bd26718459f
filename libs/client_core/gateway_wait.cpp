/*
 * Reads gateway messages under one deadline until a handler supplied by the caller decides the
 * outcome. next_server_msg sets the TCP stream's expiry to the time left, reads one message,
 * clears the expiry, and turns a timeout, the end of the stream or any other read error into a
 * signaling failure. It skips binary messages and text that parse_server_msg rejects without
 * moving the deadline. gateway_wait fixes the deadline once and hands each decoded message to the
 * handler until the handler returns a verdict.
 */
#include "client_core/gateway_wait.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "client_core/gateway_io.h"

namespace quonvel::client_core {

asio::awaitable<std::expected<ServerMsg, CoreError>> next_server_msg(
    GatewayWs& conn, std::chrono::steady_clock::time_point deadline,
    const std::string& timeout_text) {
  using Result = std::expected<ServerMsg, CoreError>;
  for (;;) {
    // Recomputed on each pass: when a skipped message arrives 2 s into a 5 s wait, the next read
    // gets the 3 s that remain.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      co_return Result(std::unexpect, signaling(timeout_text));
    }
    // The stream's own expiry bounds the read; when it fires the connection is closed, which is
    // fine because the wait (and with it the attempt) ends there.
    conn.tcp().expires_after(left);
    beast::flat_buffer buffer;
    boost::system::error_code ec = co_await read_gateway_message(conn, buffer);
    // Cleared right after the read so that a later write on the same stream is not cut off by an
    // expiry meant only for this wait.
    conn.tcp().expires_never();
    if (ec == beast::error::timeout) co_return Result(std::unexpect, signaling(timeout_text));
    // A close frame from the peer, a plain TCP end and a TLS stream cut without close_notify are
    // all reported as the same closed connection.
    if (ec == beast::websocket::error::closed || ec == asio::error::eof ||
        ec == asio::ssl::error::stream_truncated) {
      co_return Result(std::unexpect, signaling("ws closed"));
    }
    if (ec) co_return Result(std::unexpect, signaling(ec.message()));
    // Binary messages are never decoded; the loop goes straight to the next read.
    if (!conn.ws.got_text()) continue;
    auto msg = parse_server_msg(beast::buffers_to_string(buffer.data()));
    if (msg) co_return std::move(*msg);
  }
}

asio::awaitable<std::expected<void, CoreError>> gateway_wait(GatewayWs& conn,
                                                             std::chrono::milliseconds length,
                                                             std::string timeout_text,
                                                             WaitHandler handler) {
  const auto deadline = std::chrono::steady_clock::now() + length;
  for (;;) {
    auto msg = co_await next_server_msg(conn, deadline, timeout_text);
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    // An empty verdict keeps the wait going against the same deadline.
    if (auto verdict = handler(*msg)) co_return std::move(*verdict);
  }
}

}  // namespace quonvel::client_core
