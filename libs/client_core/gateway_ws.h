#pragma once
// The secure websocket to the service gateway. Every connection verifies the gateway's
// certificate chain against the system trust store plus the PEM file named by QUONVEL_CA_FILE,
// and the host name (or IP address) against the certificate.
//
// A GatewayWs belongs to the one coroutine (on one single-threaded io_context) that opened it.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client_core/client_msg.h"
#include "client_core/core_error.h"

namespace quonvel::client_core {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The environment variable naming an extra PEM file of trusted certificates.
inline constexpr const char* kCaFileEnv = "QUONVEL_CA_FILE";

// The largest gateway message accepted; a longer one fails the read instead of being buffered.
inline constexpr std::size_t kMaxGatewayMessage = 1 << 20;

using GatewayStream = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct GatewayWs {
  GatewayWs(const asio::any_io_executor& ex, std::shared_ptr<asio::ssl::context> context)
      : tls(std::move(context)), ws(ex, *tls) {}

  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that uses it
  GatewayStream ws;

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws); }
};

struct WsConnectOptions {
  std::chrono::milliseconds tcp_connect_limit{3000};  // per address
  std::chrono::milliseconds handshake_limit{10000};   // TLS and websocket upgrade together
  // Replaces the system resolver when set (tests use it to hand out mixed address families).
  std::function<std::vector<asio::ip::tcp::endpoint>(const std::string& host, std::uint16_t port)>
      resolve;
};

// A websocket URL taken apart. `host` is bare (an IPv6 literal without brackets).
struct WsUrl {
  std::string host;
  std::uint16_t port = 443;
  std::string target = "/";
  bool host_is_ip = false;
};

// Accepts "wss://host[:port][/path]" with a host name, an IPv4 address or a bracketed IPv6
// address. Plain "ws://" is refused: gateway connections carry passwords and session keys.
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

// "wss://" + host + ":" + port, with an IPv6 literal put in brackets.
std::string gateway_url(std::string_view host, std::uint16_t port);

// "host:port", or "[v6]:port".
std::string endpoint_text(const asio::ip::tcp::endpoint& ep);

// All IPv4 addresses first, each family in the resolver's order.
void order_addresses(std::vector<asio::ip::tcp::endpoint>& addresses);

// The TLS client settings every gateway connection uses; fails when QUONVEL_CA_FILE is set but
// cannot be loaded.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_gateway_tls_context();
// The same settings made once and shared by every connection while QUONVEL_CA_FILE names the
// same file with the same content: reading the system's certificate store took tens of
// milliseconds of CPU for each of the console's requests, every few seconds.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> gateway_tls_context();

CoreError map_ws_connect_error(std::string text);

// Opens the websocket, trying the resolved addresses in order, one attempt each.
asio::awaitable<std::expected<std::unique_ptr<GatewayWs>, CoreError>> connect_gateway_ws(
    std::string url, WsConnectOptions options = {});

// Writes one request as one text message and waits until it has been flushed.
asio::awaitable<std::expected<void, CoreError>> send_client_msg(GatewayWs& conn, ClientMsg msg);

}  // namespace quonvel::client_core
