/*
 * Opens and uses the TLS websocket to the gateway. parse_ws_url checks a wss URL and splits it
 * into host, port and target. connect_gateway_ws then takes the shared TLS context from
 * gateway_tls_context and turns the host into addresses, either the literal itself, the injected
 * resolver or the system resolver. It puts IPv4 addresses first and tries each one on a fresh
 * stream, under a TCP connect limit and a handshake limit, returning the first stream that
 * completes both handshakes or else the last failure's text. The TLS context is cached in function
 * statics under a mutex and rebuilt when the extra CA file's name or content changes.
 */
#include "client_core/gateway_ws.h"

#include "base/paths.h"
#include "client_core/gateway_io.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quonvel::client_core {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::use_awaitable;

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// An empty host passes this check; parse_ws_url refuses it later, after the IPv4 test.
bool valid_host_name(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// The handshake's own error text, with the certificate check's reason when that is what failed
// (the TLS layer alone only says "certificate verify failed").
std::string handshake_error_text(GatewayWs& conn, const error_code& ec) {
  std::string text = ec.message();
  // A failure that is not about the certificate leaves the result at X509_V_OK, so no suffix is
  // added.
  long result = SSL_get_verify_result(conn.ws.next_layer().native_handle());
  if (result != X509_V_OK) {
    text += fmt::format(" ({})", X509_verify_cert_error_string(result));
  }
  return text;
}

}  // namespace

std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
  std::string_view rest;
  if (starts_with_ci(url, "wss://")) {
    rest = url.substr(6);
  } else if (starts_with_ci(url, "ws://")) {
    return std::unexpected(fmt::format("URL scheme is not supported (wss only): {}", url));
  } else {
    return std::unexpected(fmt::format("URL scheme is not supported: {}", url));
  }
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);

  WsUrl out;
  std::string_view host;
  std::string_view port_text;
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(fmt::format("URL with user information is not supported: {}", url));
  }
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(fmt::format("invalid IPv6 address: {}", url));
    // The brackets are dropped, so `host` holds the bare address, e.g. "::1".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(fmt::format("invalid port: {}", url));
      port_text = after.substr(1);
    }
    error_code ec;
    asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::unexpected(fmt::format("invalid IPv6 address: {}", url));
    out.host_is_ip = true;
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (!valid_host_name(host)) return std::unexpected(fmt::format("invalid host: {}", url));
    error_code ec;
    asio::ip::make_address_v4(std::string(host), ec);
    // A name that does not parse as IPv4 is treated as a DNS name; later this decides between
    // resolving or not and between SNI plus a name check or an address check.
    out.host_is_ip = !ec;
  }
  if (host.empty()) return std::unexpected(fmt::format("주소에 호스트가 없음: {}", url));
  out.host = std::string(host);

  if (!port_text.empty()) {
    unsigned value = 0;
    // At most five digits, so `value` cannot exceed 99999 before the range check below.
    if (port_text.size() > 5) return std::unexpected(fmt::format("invalid port: {}", url));
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::unexpected(fmt::format("invalid port: {}", url));
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::unexpected(fmt::format("invalid port: {}", url));
    out.port = static_cast<std::uint16_t>(value);
  }
  std::string_view target = path.substr(0, path.find('#'));
  if (target.empty()) {
    out.target = "/";
  } else if (target.front() == '?') {
    out.target = "/" + std::string(target);
  } else {
    out.target = std::string(target);
  }
  // Spaces and control characters would break the request line of the upgrade, so "/a b" is
  // refused.
  if (std::any_of(out.target.begin(), out.target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
    return std::unexpected(fmt::format("invalid path: {}", url));
  }
  return out;
}

std::string gateway_url(std::string_view host, std::uint16_t port) {
  // Any colon marks an IPv6 literal, since a host name or an IPv4 address has none.
  if (host.find(':') != std::string_view::npos) return fmt::format("wss://[{}]:{}", host, port);
  return fmt::format("wss://{}:{}", host, port);
}

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

void order_addresses(std::vector<tcp::endpoint>& addresses) {
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const tcp::endpoint& ep) { return ep.address().is_v4(); });
}

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_gateway_tls_context() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);  // a missing system store only narrows what is trusted
  // An empty variable counts as unset. A file that fails to load fails the whole context, and its
  // name and path lead the error text.
  if (const char* ca_file = std::getenv(kCaFileEnv); ca_file != nullptr && *ca_file != '\0') {
    ctx->load_verify_file(ca_file, ec);
    if (ec) return std::unexpected(fmt::format("{} {}: {}", kCaFileEnv, ca_file, ec.message()));
  }
  ctx->set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // The context is shared by connections on many threads: none keeps a session for another to
  // resume, so each connection's handshake and checks stand on their own.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // rsa_pss_rsae_sha256 joins the three classic schemes: a TLS 1.3 server with an RSA
  // certificate can sign only with PSS.
  if (SSL_CTX_set1_sigalgs_list(native, "RSA+SHA256:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha256") !=
      1) {
    return std::unexpected(std::string("TLS signature schemes not available"));
  }
  return ctx;
}

std::expected<std::shared_ptr<asio::ssl::context>, std::string> gateway_tls_context() {
  static std::mutex mutex;
  static std::string made_for;
  static std::shared_ptr<asio::ssl::context> made;
  // The extra trust anchor by name and content: a file written anew counts as another one.
  std::string key;
  if (const char* ca_file = std::getenv(kCaFileEnv); ca_file != nullptr && *ca_file != '\0') {
    // The content is part of the key, so rewriting the same path with another CA builds a new
    // context on the next call.
    key = fmt::format("{}\n{}", ca_file, base::read_file(ca_file).value_or(""));
  }
  std::lock_guard lock(mutex);
  // With no CA file the key stays empty, and every call reuses one context until a file is named.
  if (made && made_for == key) return made;
  auto ctx = make_gateway_tls_context();
  // On failure the previous cached context is left in place and the error is returned.
  if (!ctx) return ctx;
  made = *ctx;
  made_for = std::move(key);
  return made;
}

CoreError map_ws_connect_error(std::string text) {
  return CoreError::Signaling{"ws connect: " + std::move(text)};
}

asio::awaitable<std::expected<std::unique_ptr<GatewayWs>, CoreError>> connect_gateway_ws(
    std::string url, WsConnectOptions options) {
  using Result = std::expected<std::unique_ptr<GatewayWs>, CoreError>;
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return Result(std::unexpect, map_ws_connect_error(parsed.error()));
  const WsUrl& u = *parsed;

  auto tls = gateway_tls_context();
  if (!tls) co_return Result(std::unexpect, map_ws_connect_error(tls.error()));

  auto ex = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> addresses;
  if (u.host_is_ip) {
    // A literal skips resolution; make_address accepts the bare IPv6 form that parse_ws_url
    // stored.
    addresses.emplace_back(asio::ip::make_address(u.host), u.port);
  } else if (options.resolve) {
    addresses = options.resolve(u.host, u.port);
  } else {
    tcp::resolver resolver(ex);
    error_code ec;
    // Arguments of co_await expressions are kept in named variables: g++ 12 mishandles
    // temporaries with non-trivial destructors there.
    const std::string service = std::to_string(u.port);
    auto results =
        co_await resolver.async_resolve(u.host, service, asio::redirect_error(kAwait, ec));
    if (ec) {
      co_return Result(std::unexpect,
                       map_ws_connect_error(fmt::format("{}: {}", u.host, ec.message())));
    }
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
  }
  order_addresses(addresses);

  // The Host header needs brackets around an IPv6 literal, which u.host stores bare.
  const std::string host_header = u.host.find(':') != std::string::npos
                                      ? fmt::format("[{}]:{}", u.host, u.port)
                                      : fmt::format("{}:{}", u.host, u.port);
  // Reported only when the address list is empty; any attempt overwrites it.
  std::string last_failure = u.host + ": 주소 없음";
  for (const tcp::endpoint& ep : addresses) {
    // Each address gets a new stream, so nothing left over from a failed attempt carries into the
    // next one.
    auto conn = std::make_unique<GatewayWs>(ex, *tls);
    error_code ec;
    conn->tcp().expires_after(options.tcp_connect_limit);
    co_await conn->tcp().async_connect(ep, asio::redirect_error(kAwait, ec));
    if (ec) {
      // beast::error::timeout means the expiry set just above fired before the connection was
      // made.
      last_failure = ec == beast::error::timeout
                         ? fmt::format("{}: 연결 시간 초과", endpoint_text(ep))
                         : fmt::format("{}: {}", endpoint_text(ep), ec.message());
      continue;
    }

    SSL* ssl = conn->ws.next_layer().native_handle();
    if (u.host_is_ip) {
      // No SNI for an address; the certificate must name the address itself.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, u.host.c_str());
      SSL_set1_host(ssl, u.host.c_str());
    }
    // One expiry covers both the TLS handshake and the websocket upgrade.
    conn->tcp().expires_after(options.handshake_limit);
    co_await conn->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                   asio::redirect_error(kAwait, ec));
    // The upgrade is sent only over a completed TLS session; either failure goes to the same text
    // below.
    if (!ec)
      co_await conn->ws.async_handshake(host_header, u.target, asio::redirect_error(kAwait, ec));
    if (ec) {
      last_failure =
          ec == beast::error::timeout
              ? fmt::format("{}: 핸드셰이크 시간 초과", endpoint_text(ep))
              : fmt::format("{}: {}", endpoint_text(ep), handshake_error_text(*conn, ec));
      continue;
    }
    // Cleared so that an open connection is not closed later by the handshake's expiry; reads set
    // their own expiry.
    conn->tcp().expires_never();
    conn->ws.read_message_max(kMaxGatewayMessage);
    co_return Result(std::move(conn));
  }
  co_return Result(std::unexpect, map_ws_connect_error(std::move(last_failure)));
}

asio::awaitable<std::expected<void, CoreError>> send_client_msg(GatewayWs& conn, ClientMsg msg) {
  auto text = encode_client_msg(msg);
  // An encoding failure keeps its own error kind; only write errors become signaling errors.
  if (!text) co_return std::unexpected(std::move(text.error()));
  error_code ec = co_await write_gateway_text(conn, std::move(*text));
  if (ec) co_return std::unexpected(signaling(ec.message()));
  co_return std::expected<void, CoreError>{};
}

}  // namespace quonvel::client_core
