/*
 * Tests for the session key parser and wait_for_peer. run_wait starts a FakeGateway whose handler
 * plays a list of steps (text, ping, close) and then holds the connection open. It connects to
 * that gateway over TLS, trusting the fake's CA, and reports "ok" or the error text, along with
 * the peer info and whether the ping was answered. The last test runs its own gateway that keeps
 * sending ignored messages, to show that those messages do not restart the wait's limit.
 */
#include "client_core/peer_wait.h"

#include <gtest/gtest.h>

#include "client_core/gateway_ws.h"
#include "client_core/testing/fake_gateway.h"
#include "client_core/testing/run_task.h"

namespace quonvel::client_core {
namespace {

using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::FakeGatewayConn;
using testing::run_task;
using testing::ScopedCaFile;

// Holds bytes 0 to 31 in order, with the last digits in upper case so both cases are covered.
const std::string kHex64 = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

TEST(SessionPsk, OnlyExactlySixtyFourHexDigits) {
  auto key = parse_session_psk(kHex64);
  ASSERT_TRUE(key);
  // Byte i must equal i, matching the order of kHex64.
  for (std::size_t i = 0; i < key->size(); ++i) EXPECT_EQ((*key)[i], i);

  // Refused: empty, 63 and 65 digits, a non-hex digit, a two-byte character, a space and a sign.
  const std::string refused[] = {
      "",
      kHex64.substr(0, 63),
      kHex64 + "0",
      kHex64.substr(0, 62) + "0g",
      kHex64.substr(0, 62) + "é",  // two bytes, so the length is right
      kHex64.substr(0, 62) + " 1",
      kHex64.substr(0, 62) + "+1",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_session_psk(text)) << text;
}

// The psk field text is spliced in after the candidates, so an empty argument leaves the field
// out; doubled braces are literal braces for fmt.
std::string peer_json(std::string_view psk_field) {
  return fmt::format(
      R"({{"type":"peer","candidates":{{"public_addr":"203.0.113.5:4000","local_addr":"10.0.0.5:4000"}}{},"resume":"tok-1"}})",
      psk_field);
}

// What the gateway does, in order: send a text, ping or close.
struct Step {
  enum Kind { Text, Ping, Close } kind;
  std::string data;
};

struct Outcome {
  std::string result;  // "ok" or the error's display text
  PeerInfo info;
  bool pong_seen = false;
};

Outcome run_wait(std::vector<Step> steps, std::chrono::milliseconds limit = 5s) {
  Outcome out;
  FakeGateway gateway([&](FakeGatewayConn& c) {
    for (const Step& s : steps) {
      switch (s.kind) {
        case Step::Text:
          c.send_text(s.data);
          break;
        case Step::Ping:
          out.pong_seen = c.ping(s.data) && c.wait_pong(s.data, 2s);
          break;
        case Step::Close:
          c.close();
          break;
      }
    }
    // Reads until the client goes away or limit plus 2 s has passed, so the gateway does not close
    // the connection first.
    c.read(limit + 2s);  // keep the connection until the client leaves
  });
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  out.result = run_task([&]() -> asio::awaitable<std::string> {
    std::string url = gateway.url();
    auto conn = co_await connect_gateway_ws(std::move(url));
    if (!conn) co_return conn.error().display();
    auto peer = co_await wait_for_peer(**conn, limit);
    if (!peer) co_return peer.error().display();
    out.info = *peer;
    co_return std::string("ok");
  });
  // Handler threads are joined before out is returned, so pong_seen is final.
  gateway.join_handlers();
  return out;
}

TEST(WaitForPeer, PassesOverEverythingButThePeerMessage) {
  // Non-JSON text and other message types arrive before the peer message, and all of them must be
  // passed over.
  auto out = run_wait({
      {Step::Text, "not json"},
      {Step::Text, R"({"type":"issued","key":"K"})"},
      {Step::Text, R"({"type":"peer_resuming","key":"K"})"},
      {Step::Text, R"({"type":"device_ready","key":"K"})"},
      {Step::Ping, "p-1"},
      {Step::Text, peer_json(",\"psk\":\"" + kHex64 + "\"")},
  });
  ASSERT_EQ(out.result, "ok");
  EXPECT_TRUE(out.pong_seen) << "a ping is answered with its own payload";
  EXPECT_EQ(out.info.candidates.public_addr, "203.0.113.5:4000");
  EXPECT_EQ(out.info.candidates.local_addr, "10.0.0.5:4000");
  // The last key byte, parsed from the upper-case "1F".
  EXPECT_EQ(out.info.psk[31], 0x1f);
  EXPECT_EQ(out.info.resume_token, "tok-1");
}

TEST(WaitForPeer, Failures) {
  const std::string psk_text = "signaling: " + std::string(kMissingPskText);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  };
  // "psk 63" drops the first digit. "Use_webrtc" shows that only the exact lower-case reason
  // selects the WebRTC error.
  const Case cases[] = {
      {"psk 63", {{Step::Text, peer_json(",\"psk\":\"" + kHex64.substr(1) + "\"")}}, psk_text},
      {"psk missing", {{Step::Text, peer_json("")}}, psk_text},
      {"use_webrtc",
       {{Step::Text, R"({"type":"error","reason":"use_webrtc"})"}},
       "브라우저 상담원 번호 — WebRTC 경로 필요"},
      {"Use_webrtc",
       {{Step::Text, R"({"type":"error","reason":"Use_webrtc"})"}},
       "rejected: Use_webrtc"},
      {"rejected", {{Step::Text, R"({"type":"rejected","reason":"busy"})"}}, "rejected: busy"},
      {"closed", {{Step::Close, ""}}, "signaling: ws closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_wait(c.steps).result, c.expected);
  }
}

TEST(WaitForPeer, IgnoredMessagesDoNotExtendTheWait) {
  // The gateway chatters every 100 ms for far longer than the wait; a wait that restarted on
  // each message would last until the chatter stops. The client leaving while the gateway
  // still had chatter to send is the proof, whatever the machine's load.
  constexpr int kChatter = 200;  // 20 s
  std::atomic<int> sent{0};
  FakeGateway gateway([&](FakeGatewayConn& c) {
    for (int i = 0; i < kChatter; ++i) {
      if (!c.send_text(R"({"type":"issued","key":"K"})")) return;
      ++sent;
      if (c.read(100ms).kind == FakeGatewayConn::Frame::Kind::Closed) return;
    }
  });
  ScopedCaFile ca(gateway.pki().ca_cert_pem);
  std::chrono::steady_clock::duration waited{};
  auto result = run_task([&]() -> asio::awaitable<std::string> {
    std::string url = gateway.url();
    auto conn = co_await connect_gateway_ws(std::move(url));
    if (!conn) co_return conn.error().display();
    const auto start = std::chrono::steady_clock::now();
    auto peer = co_await wait_for_peer(**conn, 600ms);
    waited = std::chrono::steady_clock::now() - start;
    if (!peer) co_return peer.error().display();
    co_return std::string("ok");
  });
  gateway.join_handlers();
  EXPECT_EQ(result, "signaling: peer wait timeout");
  EXPECT_GE(waited, 600ms);
  EXPECT_GT(sent.load(), 0);
  // Fewer sends than the full chatter proves the client left when its limit ran out.
  EXPECT_LT(sent.load(), kChatter) << "the wait lasted as long as the chatter";
}

}  // namespace
}  // namespace quonvel::client_core
