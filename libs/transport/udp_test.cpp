/*
 * Tests the UDP helpers over loopback sockets. They cover endpoint text round trips and
 * comparison, send and receive with a time-out, ICMP and oversize errors that are reported once,
 * the error classifications, duplicated handles, resolution that prefers IPv4, and buffer tuning
 * output.
 */
#include "transport/udp.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "transport/testing/loopback.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;

using testing::bind_loopback;

// Assumes getsockname succeeds on the test socket.
Endpoint local_of(const UdpSocket& s) { return *s.local_endpoint(); }

TEST(EndpointText, FormatAndParseRoundTrip) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Each valid text must format back to itself exactly. The invalid ones cover a port above 65535,
  // an unbracketed IPv6 address, a bracketed IPv4 address, a host name, a missing port, an empty
  // port, a missing colon after ']', and a signed port.
  const Case cases[] = {
      {"127.0.0.1:9445", true},   {"[::1]:5", true},     {"[fe80::1]:65535", true},
      {"1.2.3.4:65536", false},   {"::1:5", false},      {"[1.2.3.4]:5", false},
      {"host.example:80", false}, {"1.2.3.4", false},    {"1.2.3.4:", false},
      {"[::1]5", false},          {"1.2.3.4:+5", false},
  };
  for (const auto& c : cases) {
    auto ep = parse_endpoint(c.text);
    ASSERT_EQ(ep.has_value(), c.valid) << c.text;
    if (ep) {
      EXPECT_EQ(format_endpoint(*ep), c.text);
    }
  }
  std::vector<Endpoint> list{*parse_endpoint("1.1.1.1:1"), *parse_endpoint("[::2]:2")};
  EXPECT_EQ(format_endpoint_list(list), "[1.1.1.1:1, [::2]:2]");
  EXPECT_EQ(format_endpoint_list({}), "[]");
}

TEST(EndpointText, SameEndpointComparesFlowAndScopeForIpv6) {
  auto a = *parse_endpoint("[fe80::1]:5");
  auto b = a;
  EXPECT_TRUE(same_endpoint(a, b));
  // Flow information alone makes the endpoints differ.
  reinterpret_cast<sockaddr_in6*>(b.data())->sin6_flowinfo = htonl(7);
  EXPECT_FALSE(same_endpoint(a, b));
  auto c = a;
  // Scope id 2 changes both the comparison and the text.
  reinterpret_cast<sockaddr_in6*>(c.data())->sin6_scope_id = 2;
  EXPECT_FALSE(same_endpoint(a, c));
  EXPECT_EQ(format_endpoint(c), "[fe80::1%2]:5");
  EXPECT_FALSE(same_endpoint(*parse_endpoint("1.2.3.4:5"), *parse_endpoint("1.2.3.4:6")));
  // An IPv4-mapped address differs from plain IPv4 because the protocols differ.
  EXPECT_FALSE(same_endpoint(*parse_endpoint("[::ffff:1.2.3.4]:5"), *parse_endpoint("1.2.3.4:5")));
}

TEST(UdpSocket, SendReceiveAndTimeout) {
  auto a = bind_loopback();
  auto b = bind_loopback();
  std::array<std::uint8_t, 64> buf{};

  auto start = std::chrono::steady_clock::now();
  auto none = b.recv_from(buf, 50ms);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The empty wait must last at least the whole time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  ASSERT_TRUE(a.send_to(std::string_view("hello"), local_of(b)));
  auto got = b.recv_from(buf, 1s);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->size, 5u);
  EXPECT_TRUE(same_endpoint((*got)->from, local_of(a)));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), "hello");
}

TEST(UdpSocket, ClosedPortAndOversizeDatagramAreIgnorableErrors) {
  auto a = bind_loopback();
  Endpoint dead;
  {
    // Binding and then closing a socket gives a loopback port that is known to be free.
    auto gone = bind_loopback();
    dead = local_of(gone);
  }
  ASSERT_TRUE(a.send_to(std::string_view("x"), dead));
  std::array<std::uint8_t, 4> small{};
  auto refused = a.recv_from(small, 1s);
  ASSERT_FALSE(refused.has_value());
  // The port-unreachable report comes back as ECONNREFUSED.
  EXPECT_EQ(refused.error(), std::errc::connection_refused);
  EXPECT_TRUE(is_ignorable_udp_error(refused.error()));
  // Reported once: the next wait is a plain time-out, not a spin on the old error.
  auto after = a.recv_from(small, 20ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());

  auto b = bind_loopback();
  // The 8-byte datagram cannot fit the 4-byte buffer. The 2-byte one behind it must still arrive
  // intact.
  ASSERT_TRUE(b.send_to(std::string_view("too long"), local_of(a)));
  ASSERT_TRUE(b.send_to(std::string_view("ok"), local_of(a)));
  auto big = a.recv_from(small, 1s);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), std::errc::message_size);
  EXPECT_TRUE(is_ignorable_udp_error(big.error()));
  auto next = a.recv_from(small, 1s);
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ((*next)->size, 2u);

  EXPECT_FALSE(is_ignorable_udp_error(std::make_error_code(std::errc::network_unreachable)));
  EXPECT_FALSE(is_ignorable_udp_error(make_error_code(UdpErrc::NoAddr)));
}

// Punching and handshakes pass over reports about unreachable addresses as well; errors of the
// socket itself still end them.
TEST(UdpSocket, PathWaitsPassOverUnreachableReports) {
  // Each ignorable errno must pass in both the generic and the system category.
  for (int e : {ECONNREFUSED, ECONNRESET, EMSGSIZE, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, ENETDOWN,
                EACCES, EPERM}) {
    EXPECT_TRUE(is_ignorable_path_error(std::error_code(e, std::generic_category()))) << e;
    EXPECT_TRUE(is_ignorable_path_error(std::error_code(e, std::system_category()))) << e;
  }
  for (int e : {EBADF, ENOTSOCK, ENOMEM, EINVAL, EFAULT}) {
    EXPECT_FALSE(is_ignorable_path_error(std::error_code(e, std::generic_category()))) << e;
  }
  EXPECT_FALSE(is_ignorable_path_error(make_error_code(UdpErrc::NoAddr)));
  // The same number in the resolver category is not an errno and does not pass.
  EXPECT_FALSE(is_ignorable_path_error(std::error_code(EHOSTUNREACH, resolver_category())));
}

TEST(UdpSocket, DuplicateSharesTheSocket) {
  auto a = bind_loopback();
  auto b = bind_loopback();
  auto dup = a.duplicate();
  ASSERT_TRUE(dup.has_value());
  // Closing the original handle leaves the duplicate still receiving.
  a.close();
  ASSERT_TRUE(b.send_to(std::string_view("x"), local_of(*dup)));
  std::array<std::uint8_t, 4> buf{};
  auto got = dup->recv_from(buf, 1s);
  ASSERT_TRUE(got.has_value() && got->has_value());
}

TEST(Resolve, PrefersIpv4AndKeepsLookupErrors) {
  // Assumes the local hosts setup maps localhost to an IPv4 address.
  auto v4 = resolve_host_prefer_ipv4("localhost:9445");
  ASSERT_TRUE(v4.has_value()) << v4.error().message();
  EXPECT_EQ(format_endpoint(*v4), "127.0.0.1:9445");
  auto v6 = resolve_host_prefer_ipv4("[::1]:3478");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(format_endpoint(*v6), "[::1]:3478");
  // A name under the reserved .invalid domain fails lookup and keeps the resolver category.
  auto missing = resolve_host_prefer_ipv4("no-such-host.invalid:1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().category(), resolver_category());
  // Text without a port fails before any lookup is made.
  EXPECT_FALSE(resolve_host_prefer_ipv4("localhost").has_value());
  EXPECT_EQ(make_error_code(UdpErrc::NoAddr).message(), "no addr");
}

TEST(TuneBuffers, ReportsWhatWasGranted) {
  auto a = bind_loopback();
  ::testing::internal::CaptureStdout();
  auto sizes = tune_udp_buffers(a);
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_GT(sizes.recv_bytes, 0);
  EXPECT_GT(sizes.send_bytes, 0);
  // The expected line is rebuilt from the returned sizes, so it checks the format rather than
  // particular granted values.
  EXPECT_EQ(out, fmt::format("[net] UDP 버퍼 요청=8MB 적용 recv={}KB send={}KB\n",
                             sizes.recv_bytes / 1024, sizes.send_bytes / 1024));
}

}  // namespace
}  // namespace quonvel::transport
