#pragma once
// What code that passes gateway connections around needs without the websocket itself: the
// connection options, the URL helpers and the operations on a GatewayWs, which stays an
// incomplete type here. Only code that reads or writes the stream includes gateway_ws.h (and
// with it Beast and the TLS headers).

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

#include "client_core/client_msg.h"
#include "client_core/core_error.h"

namespace boost::asio::ip {
class tcp;
template <typename InternetProtocol>
class basic_endpoint;
}  // namespace boost::asio::ip

namespace quonvel::client_core {

namespace asio = boost::asio;

// asio::ip::tcp::endpoint, named without the socket headers.
using TcpEndpoint = asio::ip::basic_endpoint<asio::ip::tcp>;

// The environment variable naming an extra PEM file of trusted certificates.
inline constexpr const char* kCaFileEnv = "QUONVEL_CA_FILE";

// The largest gateway message accepted; a longer one fails the read instead of being buffered.
inline constexpr std::size_t kMaxGatewayMessage = 1 << 20;

// The open websocket (gateway_ws.h).
struct GatewayWs;

struct WsConnectOptions {
  std::chrono::milliseconds tcp_connect_limit{3000};  // per address
  std::chrono::milliseconds handshake_limit{10000};   // TLS and websocket upgrade together
  // Replaces the system resolver when set (tests use it to hand out mixed address families).
  std::function<std::vector<TcpEndpoint>(const std::string& host, std::uint16_t port)> resolve;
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
std::string endpoint_text(const TcpEndpoint& ep);

// All IPv4 addresses first, each family in the resolver's order.
void order_addresses(std::vector<TcpEndpoint>& addresses);

CoreError map_ws_connect_error(std::string text);

// Opens the websocket, trying the resolved addresses in order, one attempt each.
asio::awaitable<std::expected<std::unique_ptr<GatewayWs>, CoreError>> connect_gateway_ws(
    std::string url, WsConnectOptions options = {});

// Writes one request as one text message and waits until it has been flushed.
asio::awaitable<std::expected<void, CoreError>> send_client_msg(GatewayWs& conn, ClientMsg msg);

}  // namespace quonvel::client_core
