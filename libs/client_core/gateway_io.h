#pragma once
// Reading, writing and closing the gateway websocket. Every file but gateway_io.cpp goes
// through these: Beast's websocket operations over TLS are templates that cost minutes of
// compiling in each file that instantiates them.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "client_core/gateway_ws.h"

namespace quonvel::client_core {

// Reads one whole message into `buffer` (appended to it); `conn.ws.got_text()` tells its kind.
asio::awaitable<boost::system::error_code> read_gateway_message(GatewayWs& conn,
                                                                beast::flat_buffer& buffer);

// Writes `text` as one text message and waits until it has been flushed.
asio::awaitable<boost::system::error_code> write_gateway_text(GatewayWs& conn, std::string text);

// Sends a close frame without code or reason and waits for the gateway's answer, bounded by the
// stream's expiry when one is set.
asio::awaitable<boost::system::error_code> close_gateway_ws(GatewayWs& conn);

}  // namespace quonvel::client_core
