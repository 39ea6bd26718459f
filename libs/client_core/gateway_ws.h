#pragma once
// The secure websocket to the service gateway. Every connection verifies the gateway's
// certificate chain against the system trust store plus the PEM file named by QUONVEL_CA_FILE,
// and the host name (or IP address) against the certificate.
//
// A GatewayWs belongs to the one coroutine (on one single-threaded io_context) that opened it.
// Code that only passes connections around includes gateway_ws_fwd.h instead.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client_core/gateway_ws_fwd.h"

namespace quonvel::client_core {

namespace beast = boost::beast;

using GatewayStream = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct GatewayWs {
  GatewayWs(const asio::any_io_executor& ex, std::shared_ptr<asio::ssl::context> context)
      : tls(std::move(context)), ws(ex, *tls) {}

  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that uses it
  GatewayStream ws;

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws); }
};

// The TLS client settings every gateway connection uses; fails when QUONVEL_CA_FILE is set but
// cannot be loaded.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_gateway_tls_context();
// The same settings made once and shared by every connection while QUONVEL_CA_FILE names the
// same file with the same content: reading the system's certificate store took tens of
// milliseconds of CPU for each of the console's requests, every few seconds.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> gateway_tls_context();

}  // namespace quonvel::client_core
