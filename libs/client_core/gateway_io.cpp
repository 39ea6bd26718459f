#include "client_core/gateway_io.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quonvel::client_core {

using boost::system::error_code;

asio::awaitable<error_code> read_gateway_message(GatewayWs& conn, beast::flat_buffer& buffer) {
  error_code ec;
  co_await conn.ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> write_gateway_text(GatewayWs& conn, std::string text) {
  conn.ws.text(true);
  error_code ec;
  co_await conn.ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> close_gateway_ws(GatewayWs& conn) {
  error_code ec;
  co_await conn.ws.async_close(beast::websocket::close_reason{},
                               asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace quonvel::client_core
