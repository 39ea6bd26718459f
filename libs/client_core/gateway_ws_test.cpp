/*
 * Tests URL parsing, address ordering, sharing of the TLS context, and connection set-up against a
 * fake TLS gateway and raw sockets. Connection tests run the coroutine through run_task and
 * compare the failure's display text, which starts with "signaling: ws connect: " and then names
 * the address of the last attempt. Certificates come from the fake gateway's test PKI, which a
 * ScopedCaFile trusts for its scope. Timing checks bound the elapsed time to show which limit
 * applied and which address was tried first.
 */
#include "client_core/gateway_ws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>

#include "base/paths.h"
#include "base/testing/temp_dir.h"
#include "client_core/gateway_io.h"
#include "client_core/testing/fake_gateway.h"
#include "client_core/testing/run_task.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::CertSpec;
using testing::FakeGateway;
using testing::FakeGatewayConn;
using ::testing::HasSubstr;
using testing::run_task;
using testing::ScopedCaFile;
using ::testing::StartsWith;

// Connects and reports "connected" or the display text of the failure.
std::string try_connect(std::string url, WsConnectOptions options = {}) {
  // run_task drives the coroutine to completion, so `url` and `options` captured by reference stay
  // valid throughout.
  return run_task([&]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_gateway_ws(url, options);
    co_return conn ? std::string("connected") : conn.error().display();
  });
}

FakeGateway::Options with_cert(CertSpec spec) {
  FakeGateway::Options o;
  o.cert = std::move(spec);
  return o;
}

// A port that refuses connections: bound once, then closed.
std::uint16_t refused_port() {
  asio::io_context ioc;
  // Binding port 0 lets the kernel choose the port; the acceptor closes when the function returns,
  // leaving a port with no listener.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A listener that completes TCP connections in the kernel but never says a word.
struct SilentListener {
  explicit SilentListener(const char* address = "127.0.0.1")
      : acceptor(ioc, tcp::endpoint(asio::ip::make_address(address), 0)) {}
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  asio::io_context ioc;
  tcp::acceptor acceptor;
};

TEST(ParseWsUrl, Forms) {
  auto u = parse_ws_url("wss://gate.example:9443");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host, "gate.example");
  EXPECT_EQ(u->port, 9443);
  EXPECT_EQ(u->target, "/");
  EXPECT_FALSE(u->host_is_ip);

  // An upper-case scheme is accepted, the port defaults to 443, and the query stays in the target.
  u = parse_ws_url("WSS://gate.example/ws?x=1");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->port, 443);
  EXPECT_EQ(u->target, "/ws?x=1");

  u = parse_ws_url("wss://[::1]:9443");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host, "::1");
  EXPECT_TRUE(u->host_is_ip);

  u = parse_ws_url("wss://10.1.2.3");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->host_is_ip);

  // An empty host is refused only after the IPv4 check, with the no-host text followed by the URL.
  EXPECT_EQ(parse_ws_url("wss://:9443").error(), "주소에 호스트가 없음: wss://:9443");
  // Each of these fails a different check: scheme, missing scheme, a port over 65535, a non-digit
  // port, a missing ']', a bad IPv6 literal, user info, a space in the host, and a space in the
  // path.
  for (const char* bad :
       {"ws://gate.example", "https://gate.example", "gate.example", "wss://gate.example:65536",
        "wss://gate.example:9x", "wss://[::1", "wss://[zz]:1", "wss://user@gate.example",
        "wss://ga te.example", "wss://gate.example/a b"}) {
    EXPECT_FALSE(parse_ws_url(bad).has_value()) << bad;
  }
  // A parse failure reaches the caller through map_ws_connect_error, before any TLS or network
  // work.
  EXPECT_EQ(try_connect("wss://:1"), "signaling: ws connect: 주소에 호스트가 없음: wss://:1");
}

TEST(GatewayUrl, BracketsIpv6) {
  EXPECT_EQ(gateway_url("gate.example", 9443), "wss://gate.example:9443");
  EXPECT_EQ(gateway_url("::1", 9443), "wss://[::1]:9443");
  EXPECT_EQ(endpoint_text(tcp::endpoint(asio::ip::make_address("::1"), 5)), "[::1]:5");
  EXPECT_EQ(endpoint_text(tcp::endpoint(asio::ip::make_address("10.0.0.1"), 5)), "10.0.0.1:5");
}

TEST(OrderAddresses, Ipv4FirstKeepingResolverOrder) {
  auto ep = [](const char* a) { return tcp::endpoint(asio::ip::make_address(a), 1); };
  std::vector<tcp::endpoint> v = {ep("::1"), ep("10.0.0.2"), ep("fe80::1"), ep("10.0.0.1")};
  order_addresses(v);
  EXPECT_EQ(v,
            (std::vector<tcp::endpoint>{ep("10.0.0.2"), ep("10.0.0.1"), ep("::1"), ep("fe80::1")}));
}

TEST(ConnectGatewayWs, TrustedThroughCaFileAndSendsExactText) {
  std::optional<std::string> received;
  // The handler records the first text message the fake gateway reads.
  FakeGateway gateway([&](FakeGatewayConn& c) { received = c.read_text(); });
  ScopedCaFile ca(gateway.pki().ca_cert_pem);

  auto result = run_task([&]() -> asio::awaitable<std::string> {
    std::string url = gateway.url();
    auto conn = co_await connect_gateway_ws(url);
    if (!conn) co_return conn.error().display();
    ClientMsg msg = ClientMsg::SessionHeartbeat{"키"};
    auto sent = co_await send_client_msg(**conn, std::move(msg));
    co_return sent ? std::string("sent") : sent.error().display();
  });
  EXPECT_EQ(result, "sent");
  // The handler runs on the fake gateway's side; `received` is read only after join_handlers.
  gateway.join_handlers();
  // The exact JSON the client encoded for a session heartbeat.
  EXPECT_EQ(received, R"({"type":"session_heartbeat","key":"키"})");

  // By name too (SNI and a DNS name check instead of an address check).
  FakeGateway by_name([](FakeGatewayConn&) {});
  ScopedCaFile ca2(by_name.pki().ca_cert_pem);
  // "localhost" is not an IPv4 literal, so this path sends SNI and checks the DNS name.
  EXPECT_EQ(try_connect(fmt::format("wss://localhost:{}", by_name.port())), "connected");
}

TEST(ConnectGatewayWs, RsaCertificateOverTls13) {
  // A TLS 1.3 server with an RSA key can only sign with PSS, which the client must offer.
  FakeGateway gateway([](FakeGatewayConn&) {}, with_cert({.rsa_server_key = true}));
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  EXPECT_EQ(try_connect(gateway.url()), "connected");
}

TEST(ConnectGatewayWs, Ipv6Literal) {
  FakeGateway::Options options;
  options.address = "::1";
  std::unique_ptr<FakeGateway> gateway;
  try {
    gateway = std::make_unique<FakeGateway>([](FakeGatewayConn&) {}, options);
  } catch (const std::exception& e) {
    // Hosts without an IPv6 loopback cannot bind "::1"; the test is skipped rather than failed.
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  ScopedCaFile ca(gateway->pki().ca_cert_pem);
  EXPECT_EQ(try_connect(gateway->url()), "connected");
}

TEST(ConnectGatewayWs, CertificateProblemsFailTheHandshake) {
  struct Case {
    const char* name;
    CertSpec cert;
    bool trust_ca;
    const char* detail;
  };
  // Each case expects the TLS layer's generic text plus the reason added by handshake_error_text.
  const Case cases[] = {
      {"self-signed", {.self_signed = true}, true, "self-signed certificate"},
      {"CA not trusted", {}, false, "unable to get local issuer certificate"},
      {"wrong host",
       {.dns_names = {"other.example"}, .ip_addresses = {"10.9.9.9"}},
       true,
       "mismatch"},
      {"expired",
       {.valid_from_seconds = -172800, .valid_to_seconds = -86400},
       true,
       "certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway([](FakeGatewayConn&) {}, with_cert(c.cert));
    std::optional<ScopedCaFile> ca;
    if (c.trust_ca) ca.emplace(gateway.pki().ca_cert_pem);
    std::string text = try_connect(gateway.url());
    EXPECT_THAT(text,
                StartsWith(fmt::format("signaling: ws connect: 127.0.0.1:{}: ", gateway.port())));
    EXPECT_THAT(text, HasSubstr("certificate verify failed"));
    EXPECT_THAT(text, HasSubstr(c.detail));
    // Zero handshakes shows the failure happened before the websocket upgrade.
    EXPECT_EQ(gateway.handshakes(), 0);
  }
}

TEST(ConnectGatewayWs, UnreadableCaFileIsReported) {
  ::setenv(kCaFileEnv, "/nonexistent/ca.pem", 1);
  // Port 1 is never contacted, because the TLS context is built before any resolving or
  // connecting.
  EXPECT_THAT(try_connect("wss://127.0.0.1:1"),
              StartsWith("signaling: ws connect: QUONVEL_CA_FILE /nonexistent/ca.pem: "));
  ::unsetenv(kCaFileEnv);
}

// Connections share one TLS context while the extra trust anchor stays the same file with the
// same content; another file, a rewritten one or none makes a new context.
TEST(ConnectGatewayWs, TlsContextIsSharedWhileTheTrustAnchorStays) {
  base::testing::TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  const testing::TestPki first = testing::make_test_pki();
  const testing::TestPki second = testing::make_test_pki();
  ASSERT_TRUE(base::write_private_file(ca, first.ca_cert_pem).has_value());
  ::setenv(kCaFileEnv, ca.c_str(), 1);
  auto a = gateway_tls_context();
  auto b = gateway_tls_context();
  ASSERT_TRUE(a && b);
  // Same path and same content: both calls return the same context object.
  EXPECT_EQ(a->get(), b->get());
  ASSERT_TRUE(base::write_private_file(ca, second.ca_cert_pem).has_value());
  auto c = gateway_tls_context();
  ASSERT_TRUE(c);
  // The same path rewritten with a different CA gives a new context.
  EXPECT_NE(c->get(), a->get());
  ::unsetenv(kCaFileEnv);
  auto d = gateway_tls_context();
  ASSERT_TRUE(d);
  // With the variable unset the key becomes empty, which differs from the cached key, so a new
  // context is made and then reused.
  EXPECT_NE(d->get(), c->get());
  EXPECT_EQ(gateway_tls_context()->get(), d->get());
}

TEST(ConnectGatewayWs, RefusedConnection) {
  std::uint16_t port = refused_port();
  EXPECT_EQ(try_connect(fmt::format("wss://127.0.0.1:{}", port)),
            fmt::format("signaling: ws connect: 127.0.0.1:{}: Connection refused", port));
}

TEST(ConnectGatewayWs, TcpConnectTimeLimit) {
  // A listener whose accept queue is full drops further SYNs, so connecting hangs.
  asio::io_context ioc;
  tcp::acceptor full(ioc);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  full.open(ep.protocol());
  full.bind(ep);
  // A backlog of 0 keeps the accept queue as short as the kernel allows.
  full.listen(0);
  std::uint16_t port = full.local_endpoint().port();
  // Non-blocking connects that are never waited for fill the queue.
  std::vector<int> fillers;
  // Four pending connects are meant to fill that queue so that the test's SYN is dropped.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Gives the queued connections time to settle before the timed attempt.
  std::this_thread::sleep_for(200ms);

  WsConnectOptions options;
  options.tcp_connect_limit = 300ms;
  auto start = std::chrono::steady_clock::now();
  std::string text = try_connect(fmt::format("wss://127.0.0.1:{}", port), options);
  // Some kernels refuse when the queue is full instead of dropping the SYN; then no timeout can be
  // observed.
  if (text.find("Connection refused") != std::string::npos) {
    GTEST_SKIP() << "this kernel refuses instead of dropping: " << text;
  }
  EXPECT_EQ(text, fmt::format("signaling: ws connect: 127.0.0.1:{}: 연결 시간 초과", port));
  // Well below the default 3 s, so the 300 ms connect limit is the one that ended the attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int fd : fillers) ::close(fd);
}

TEST(ConnectGatewayWs, HandshakeTimeLimitThenNextAddress) {
  SilentListener silent;
  std::uint16_t refused = refused_port();
  WsConnectOptions options;
  options.handshake_limit = 300ms;
  auto loopback = asio::ip::make_address("127.0.0.1");
  options.resolve = [&](const std::string&, std::uint16_t) {
    // The resolver hook makes the name resolve to the silent listener, which accepts TCP but never
    // answers the TLS handshake.
    return std::vector<tcp::endpoint>{{loopback, silent.port()}};
  };
  EXPECT_EQ(
      try_connect("wss://gate.test:1", options),
      fmt::format("signaling: ws connect: 127.0.0.1:{}: 핸드셰이크 시간 초과", silent.port()));

  // The stalled first address costs its limit, then the second is tried; the failure reported
  // is the last address's.
  options.resolve = [&](const std::string&, std::uint16_t) {
    // Only the silent address and then a refused port.
    return std::vector<tcp::endpoint>{{loopback, silent.port()}, {loopback, refused}};
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(try_connect("wss://gate.test:1", options),
            fmt::format("signaling: ws connect: 127.0.0.1:{}: Connection refused", refused));
  // At least the 300 ms handshake limit passed on the first address before the refused port was
  // tried.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(ConnectGatewayWs, Ipv4TriedBeforeIpv6) {
  FakeGateway gateway([](FakeGatewayConn&) {},
                      with_cert({.dns_names = {"gate.test"}, .ip_addresses = {}}));
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  std::unique_ptr<SilentListener> silent_v6;
  try {
    silent_v6 = std::make_unique<SilentListener>("::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  WsConnectOptions options;
  options.handshake_limit = 3s;
  // The hook receives the host and port from the URL unchanged.
  options.resolve = [&](const std::string& host, std::uint16_t port) {
    EXPECT_EQ(host, "gate.test");
    EXPECT_EQ(port, 9443);
    // The IPv6 listener is listed first but never answers; order_addresses moves the IPv4 gateway
    // ahead of it.
    return std::vector<tcp::endpoint>{{asio::ip::make_address("::1"), silent_v6->port()},
                                      {asio::ip::make_address("127.0.0.1"), gateway.port()}};
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(try_connect("wss://gate.test:9443", options), "connected");
  // Trying the silent IPv6 address first would have cost the 3 s handshake limit, so under 2 s
  // shows IPv4 was tried first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ConnectGatewayWs, NoAddress) {
  WsConnectOptions options;
  options.resolve = [](const std::string&, std::uint16_t) { return std::vector<tcp::endpoint>{}; };
  // With no addresses the loop never runs, and the initial last_failure text is reported.
  EXPECT_EQ(try_connect("wss://gate.test", options), "signaling: ws connect: gate.test: 주소 없음");
}

TEST(SendClientMsg, ClosedConnectionIsASignalingFailure) {
  // The fake gateway closes the connection at once, so the write that follows fails.
  FakeGateway gateway([](FakeGatewayConn& c) { c.close(); });
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  auto result = run_task([&]() -> asio::awaitable<std::string> {
    std::string url = gateway.url();
    auto conn = co_await connect_gateway_ws(url);
    if (!conn) co_return conn.error().display();
    beast::flat_buffer buffer;
    // The read's result is ignored; it only waits for the gateway's close before the send.
    co_await read_gateway_message(**conn, buffer);
    ClientMsg msg = ClientMsg::DeviceHeartbeat{};
    auto sent = co_await send_client_msg(**conn, std::move(msg));
    co_return sent ? std::string("sent") : sent.error().display();
  });
  EXPECT_THAT(result, StartsWith("signaling: "));
  // The failure carries the write error's text, not an empty message.
  EXPECT_NE(result, "signaling: ");
}

}  // namespace
}  // namespace quonvel::client_core
