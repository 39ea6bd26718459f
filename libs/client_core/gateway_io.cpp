/*
 * Wraps the three websocket operations on a GatewayStream as coroutines that do not throw on
 * failure: redirect_error puts each failure into the returned error_code instead of raising it.
 */
#include "client_core/gateway_io.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quonvel::client_core {

using boost::system::error_code;

asio::awaitable<error_code> read_ws_message(GatewayStream& ws, beast::flat_buffer& buffer) {
  error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> write_ws_message(GatewayStream& ws, std::string data, bool text) {
  // The message kind is a setting of the stream, so it is set before every write and stays set for
  // later writes.
  ws.text(text);
  error_code ec;
  co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> close_ws(GatewayStream& ws, beast::websocket::close_reason reason) {
  error_code ec;
  co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace quonvel::client_core
