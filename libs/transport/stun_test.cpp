/*
 * Tests the STUN code in three ways. First, responses are assembled byte by byte: attributes are
 * padded to 4 bytes, and the cookie and transaction id are echoed from the captured request.
 * Second, a fake server thread answers every datagram with whatever its script returns, which
 * covers the parser's and the waiter's cases one by one. Third, candidate gathering is checked for
 * its fallback cases, and a real STUN server process on loopback is used when one is installed.
 */
#include "transport/stun.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/testing/tool_needed.h"
#include "transport/testing/loopback.h"

// posix_spawn needs the environment block so the child process inherits the test's environment.
extern char** environ;

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using testing::bind_loopback;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// declared_len lets a test write a length that differs from the value's real size. SIZE_MAX means
// the real size is used. For example, a 5-byte value becomes 4 header bytes, 5 value bytes and 3
// bytes of padding, 12 in total.
Bytes attr(std::uint16_t type, Bytes value, std::size_t declared_len = SIZE_MAX) {
  Bytes out;
  put16(out, type);
  put16(out, static_cast<std::uint16_t>(declared_len == SIZE_MAX ? value.size() : declared_len));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

Bytes address_value(std::uint8_t family, std::uint16_t port, Bytes addr) {
  Bytes v{0, family};
  put16(v, port);
  v.insert(v.end(), addr.begin(), addr.end());
  return v;
}

// A binding response echoing the cookie and transaction id of `request`.
Bytes response(const Bytes& request, std::vector<Bytes> attrs, std::uint16_t type = 0x0101) {
  Bytes body;
  for (const auto& a : attrs) body.insert(body.end(), a.begin(), a.end());
  Bytes out;
  put16(out, type);
  put16(out, static_cast<std::uint16_t>(body.size()));
  // Bytes 4 to 19 of the request are the magic cookie and the transaction id, so this reply passes
  // stun_binding's match check unless a test changes them.
  out.insert(out.end(), request.begin() + 4, request.begin() + 20);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// XORs the address with the cookie and the port with 0x2112, so that the parser's XOR gives back
// the plain values. For example, port 1 is written as 0x2113.
Bytes xor_v4(std::uint16_t port, Bytes ip) {
  const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 4; ++i) ip[i] ^= cookie[i];
  return attr(0x0020, address_value(1, port ^ 0x2112, ip));
}

// Answers the first binding request it gets with the datagrams `script` builds from it.
class FakeStunServer {
 public:
  using Script = std::function<std::vector<Bytes>(const Bytes& request)>;
  explicit FakeStunServer(Script script) : script_(std::move(script)) {
    // Every datagram received gets the script's replies, not just the first one. The 20 ms receive
    // wait lets the thread notice stop_ quickly.
    thread_ = std::thread([this] {
      std::array<std::uint8_t, 2048> buf{};
      while (!stop_) {
        auto got = sock_.recv_from(buf, 20ms);
        if (!got || !got->has_value()) continue;
        Bytes request(buf.begin(), buf.begin() + (*got)->size);
        requests_.push_back(request);
        for (const auto& reply : script_(request)) (void)sock_.send_to(reply, (*got)->from);
      }
    });
  }
  ~FakeStunServer() {
    stop_ = true;
    // Joining here runs before any member is destroyed, so the thread never uses a closed socket.
    thread_.join();
  }
  std::string address() const { return format_endpoint(*sock_.local_endpoint()); }
  const std::vector<Bytes>& requests() const { return requests_; }  // read after the exchange

 private:
  UdpSocket sock_ = bind_loopback();
  Script script_;
  std::vector<Bytes> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Stun, RequestIsARandomBindingRequest) {
  auto a = random_stun_transaction_id();
  auto b = random_stun_transaction_id();
  EXPECT_NE(a, b);
  auto req = build_stun_request(a);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 8), (Bytes{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_EQ(Bytes(req.begin() + 8, req.end()), Bytes(a.begin(), a.end()));
}

TEST(Stun, ResponsesFromAFakeServer) {
  const Bytes mapped_1_2_3_4 = attr(0x0001, address_value(1, 4000, {1, 2, 3, 4}));
  struct Case {
    std::string_view name;
    FakeStunServer::Script script;
    std::string expected;  // endpoint text, or the error's message
  };
  const Case cases[] = {
      {"xor-mapped",
       [](const Bytes& r) {
         return std::vector<Bytes>{response(r, {xor_v4(1, {0, 0, 0, 1})})};
       },
       "0.0.0.1:1"},
      {"mapped", [&](const Bytes& r) { return std::vector<Bytes>{response(r, {mapped_1_2_3_4})}; },
       "1.2.3.4:4000"},
      {"unknown attribute of length 5 is skipped with its padding",
       [](const Bytes& r) {
         // The 5-byte unknown attribute takes 8 bytes including its padding, so the XOR attribute
         // is found only if the skip rounds the length up.
         return std::vector<Bytes>{
             response(r, {attr(0x8022, {1, 2, 3, 4, 5}), xor_v4(50000, {198, 51, 100, 7})})};
       },
       "198.51.100.7:50000"},
      {"reply to another request is ignored while waiting",
       [&](const Bytes& r) {
         Bytes other = r;
         // Changing the last byte of the transaction id makes this reply fail the match, so the
         // wait moves on to the next reply.
         other[19] ^= 1;
         return std::vector<Bytes>{response(other, {mapped_1_2_3_4}),
                                   response(r, {xor_v4(9, {10, 0, 0, 9})})};
       },
       "10.0.0.9:9"},
      {"only another request's reply: no answer",
       [&](const Bytes& r) {
         Bytes other = r;
         // The only reply fails the match, so the wait runs to the deadline with no failure
         // recorded, and the timeout text is reported.
         other[8] ^= 0x80;
         return std::vector<Bytes>{response(other, {mapped_1_2_3_4})};
       },
       "STUN error: STUN response timeout"},
      {"ipv6 only",
       [](const Bytes& r) {
         return std::vector<Bytes>{response(r, {attr(0x0020, address_value(2, 1, Bytes(16, 7)))})};
       },
       "STUN error: IPv6 XOR-MAPPED not handled in PoC"},
      {"stray short datagram", [](const Bytes&) { return std::vector<Bytes>{Bytes(12, 0)}; },
       "STUN error: response too short"},
      {"error response type",
       [&](const Bytes& r) { return std::vector<Bytes>{response(r, {mapped_1_2_3_4}, 0x0111)}; },
       "STUN error: unexpected STUN message type 0x0111"},
      {"value cut off by the datagram's end",
       [&](const Bytes& r) {
         Bytes resp = response(r, {xor_v4(1, {1, 1, 1, 1})});
         // With 2 bytes cut, the XOR value has 6 usable bytes out of its 8, which is below the
         // minimum of 8.
         resp.resize(resp.size() - 2);
         return std::vector<Bytes>{resp};
       },
       "STUN error: xor-mapped too short"},
      {"attribute past the message length",
       [&](const Bytes& r) {
         Bytes resp = response(r, {mapped_1_2_3_4});
         // Byte 3 is the low byte of the length, and the high byte is already 0. A length of 0
         // makes end equal the header size, so the attribute is never read.
         resp[3] = 0;  // message length 0
         return std::vector<Bytes>{resp};
       },
       "STUN error: no MAPPED-ADDRESS in response"},
  };
  for (const auto& c : cases) {
    FakeStunServer server(c.script);
    auto sock = bind_loopback();
    auto start = std::chrono::steady_clock::now();
    // A new server and socket are made for each case, so no reply can leak from one case into the
    // next.
    auto got = stun_binding(sock, server.address(), 300ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string text = got ? format_endpoint(*got) : got.error().message();
    EXPECT_EQ(text, c.expected) << c.name;
    // Failures only end when the wait is over: a later datagram could still be the answer.
    if (!got) EXPECT_GE(elapsed, 300ms) << c.name;
  }
}

TEST(Stun, GatherFallsBackToTheLocalCandidate) {
  struct Case {
    std::string_view name;
    bool answer;
    bool resolvable;
  };
  for (const Case& c : {Case{"answered", true, true}, Case{"ipv6-only answer", false, true},
                        Case{"unresolvable server", false, false}}) {
    FakeStunServer server([&](const Bytes& r) {
      if (c.answer) return std::vector<Bytes>{response(r, {xor_v4(7777, {203, 0, 113, 5})})};
      return std::vector<Bytes>{response(r, {attr(0x0020, address_value(2, 1, Bytes(16, 7)))})};
    });
    auto sock = bind_loopback();
    auto before = std::chrono::steady_clock::now();
    auto got =
        gather_candidates(sock, c.resolvable ? server.address() : "no-such-host.invalid:3478",
                          base::system_clock(), 200ms);
    ASSERT_TRUE(got.has_value()) << c.name;
    // An unusable answer is waited out; an unresolvable server ends STUN at once.
    EXPECT_GE(got->gathered_at, before + (!c.answer && c.resolvable ? 200ms : 0ms)) << c.name;
    auto port = sock.local_endpoint()->port();
    // The local address is checked only when the server resolves. Otherwise the fallback probe
    // towards a public address may pick another interface.
    if (c.resolvable) EXPECT_EQ(got->local_addr, fmt::format("127.0.0.1:{}", port)) << c.name;
    EXPECT_EQ(got->local_ep.port(), port) << c.name;
    EXPECT_EQ(got->local_addr, format_endpoint(got->local_ep));
    // With no usable answer, the public candidate is the same as the local one.
    EXPECT_EQ(got->public_addr, c.answer ? "203.0.113.5:7777" : got->local_addr) << c.name;
    EXPECT_TRUE(same_endpoint(got->public_ep, *parse_endpoint(got->public_addr)));
  }
}

TEST(Stun, ProbeLocalIp) {
  // Port 9 is arbitrary, because the probe only connects and sends nothing.
  EXPECT_EQ(probe_local_ip(*parse_endpoint("127.0.0.1:9")),
            boost::asio::ip::make_address("127.0.0.1"));
  // An IPv4 probe socket cannot reach an IPv6 target.
  EXPECT_FALSE(probe_local_ip(*parse_endpoint("[::1]:9")).has_value());
}

// A real STUN server on loopback: coturn's turnserver, started for this test.
class TurnServer {
 public:
  static std::optional<std::string> binary() {
    // Looks in three fixed directories for an executable turnserver. If none is found, the caller
    // skips the test.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
      auto path = std::filesystem::path(dir) / "turnserver";
      if (::access(path.c_str(), X_OK) == 0) return path.string();
    }
    return std::nullopt;
  }

  TurnServer(const std::string& binary, std::uint16_t port) {
    std::vector<std::string> args{binary,
                                  "-n",
                                  "--listening-ip=127.0.0.1",
                                  fmt::format("--listening-port={}", port),
                                  "--stun-only",
                                  "--no-cli",
                                  "--no-tls",
                                  "--no-dtls",
                                  "--log-file=stdout",
                                  "--simple-log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's stdout and stderr go to /dev/null so its log output does not mix with the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A pid of -1 marks a failed spawn, which started() reports and the destructor skips.
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TurnServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(Stun, RealServerGivesTheSocketsAddress) {
  auto binary = TurnServer::binary();
  if (!binary) {
    if (base::testing::on_ci()) ADD_FAILURE() << "turnserver is missing on CI";
    GTEST_SKIP() << "turnserver (package coturn) is not installed";
  }
  std::uint16_t port = 0;
  {
    auto probe = bind_loopback();
    port = probe.local_endpoint()->port();
  }
  TurnServer server(*binary, port);
  ASSERT_TRUE(server.started());
  const std::string address = fmt::format("127.0.0.1:{}", port);

  auto sock = bind_loopback();
  std::expected<Endpoint, TransportError> mapped = std::unexpected(TransportError::stun("none"));
  // The server needs a moment to open its port; each try is a fresh request.
  for (int i = 0; i < 25 && !mapped; ++i) mapped = stun_binding(sock, address, 200ms);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
  // On loopback there is no address translation, so the mapped address must be the socket's own
  // address.
  EXPECT_TRUE(same_endpoint(*mapped, *sock.local_endpoint()));

  auto candidates = gather_candidates(sock, address);
  ASSERT_TRUE(candidates.has_value());
  EXPECT_EQ(candidates->public_addr, format_endpoint(*sock.local_endpoint()));
  EXPECT_EQ(candidates->local_addr, candidates->public_addr);
}

}  // namespace
}  // namespace quonvel::transport
