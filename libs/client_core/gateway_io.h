#pragma once
// Reading, writing and closing a gateway websocket. Every file but gateway_io.cpp goes through
// these: Beast's websocket operations over TLS are templates that cost minutes of compiling in
// each file that instantiates them. The test gateway serves the same stream type and uses the
// same operations, so the program that links both compiles them once.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/system/error_code.hpp>

#include "client_core/gateway_ws.h"

namespace quonvel::client_core {

// Reads one whole message into `buffer` (appended to it); `ws.got_text()` tells its kind.
asio::awaitable<boost::system::error_code> read_ws_message(GatewayStream& ws,
                                                           beast::flat_buffer& buffer);

// Writes `data` as one text or binary message and waits until it has been flushed.
asio::awaitable<boost::system::error_code> write_ws_message(GatewayStream& ws, std::string data,
                                                            bool text);

// Sends a close frame with `reason` and waits for the peer's answer, bounded by the stream's
// expiry when one is set.
asio::awaitable<boost::system::error_code> close_ws(GatewayStream& ws,
                                                    beast::websocket::close_reason reason);

// The client's side: every request is a text message, and it closes without code or reason.
inline asio::awaitable<boost::system::error_code> read_gateway_message(GatewayWs& conn,
                                                                       beast::flat_buffer& buffer) {
  return read_ws_message(conn.ws, buffer);
}
inline asio::awaitable<boost::system::error_code> write_gateway_text(GatewayWs& conn,
                                                                     std::string text) {
  return write_ws_message(conn.ws, std::move(text), true);
}
inline asio::awaitable<boost::system::error_code> close_gateway_ws(GatewayWs& conn) {
  return close_ws(conn.ws, beast::websocket::close_reason{});
}

}  // namespace quonvel::client_core
