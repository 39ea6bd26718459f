// The service's components on their own: account file, STUN answers, relay routing, the encoders.

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testnet/directory.h"
#include "testnet/media.h"
#include "testnet/udp_services.h"
#include "transport/stun.h"

namespace quonvel::testnet {
namespace {

using transport::Endpoint;

// Dereferences the parse result unchecked, so it suits only well-formed literals.
Endpoint ep(const char* text) { return *transport::parse_endpoint(text); }

TEST(Accounts, SampleBesideTheProgramParses) {
  // Reads the sample account file from the source directory. Its first account must use one-time
  // codes and list both an online and an offline device.
  std::ifstream in(std::string(QUONVEL_TESTNET_SOURCE_DIR) + "/testnet_accounts.json");
  std::stringstream text;
  text << in.rdbuf();
  auto accounts = parse_accounts(text.str());
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  ASSERT_GE(accounts->size(), 1u);
  const auto& demo = accounts->front();
  EXPECT_TRUE(demo.otp);
  EXPECT_TRUE(std::ranges::any_of(demo.devices, [](auto& d) { return d.entry.online; }));
  EXPECT_TRUE(std::ranges::any_of(demo.devices, [](auto& d) { return !d.entry.online; }));
}

TEST(Accounts, RefusesBrokenFiles) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // Each broken file's error must contain its part: no accounts array, a missing login_id, a
  // string user_id, a seat_count of 300 that does not fit in one byte, a repeated device id or
  // login, and JSON cut short.
  const Case cases[] = {
      {"[]", "accounts"},
      {R"({"accounts": [{"password": "p", "user_id": 1}]})", "login_id"},
      {R"({"accounts": [{"login_id": "a", "password": "p", "user_id": "1"}]})", "user_id"},
      {R"({"accounts": [{"login_id": "a", "password": "p", "user_id": 1, "seat_count": 300}]})",
       "seat_count"},
      {R"({"accounts": [{"login_id": "a", "password": "p", "user_id": 1,
            "devices": [{"device_id": "X", "alias": "x"}, {"device_id": "X", "alias": "y"}]}]})",
       "listed twice"},
      {R"({"accounts": [{"login_id": "a", "password": "p", "user_id": 1},
                        {"login_id": "a", "password": "q", "user_id": 2}]})",
       "listed twice"},
      {R"({"accounts": [)", "parse"},
  };
  for (const auto& c : cases) {
    auto r = parse_accounts(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

TEST(Accounts, CodesAreSingleUseAndTokensTrusted) {
  Account a;
  a.login_id = "a";
  a.password = "p";
  a.otp = true;
  Directory dir({a}, 3);
  auto code = dir.new_code("a");
  ASSERT_EQ(code.size(), 6u);
  bool ok = false;
  // A seven-character guess can never equal a six-digit code. The failed try leaves the real code
  // usable for the next line.
  EXPECT_FALSE(dir.redeem_code("a", "999999x", true, ok));
  EXPECT_FALSE(ok);
  // The right code with trust_device set yields a token that is trusted only for login "a".
  auto token = dir.redeem_code("a", code, true, ok);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(token);
  EXPECT_TRUE(dir.trusted("a", *token));
  EXPECT_FALSE(dir.trusted("b", *token));
  // The code was erased when it was redeemed, so the same code now fails.
  dir.redeem_code("a", code, true, ok);
  EXPECT_FALSE(ok) << "a code works once";
  EXPECT_EQ(mask_email("demo@quonvel.test"), "d***@quonvel.test");
}

TEST(Stun, AnswerCarriesTheSenderAndReadsBack) {
  auto id = transport::random_stun_transaction_id();
  auto request = transport::build_stun_request(id);
  Endpoint from = ep("10.1.2.3:40000");
  auto answer = stun_answer(request, from);
  ASSERT_TRUE(answer);
  // The answer echoes the 12-byte transaction id after the 2-byte type, 2-byte length and 4-byte
  // magic cookie, that is from offset 8.
  EXPECT_TRUE(std::equal(id.begin(), id.end(), answer->begin() + 8));
  auto mapped = transport::parse_stun_response(*answer);
  ASSERT_TRUE(mapped.has_value()) << mapped.error();
  EXPECT_EQ(*mapped, from);

  auto not_request = request;
  // 0x02 in the type's low byte makes the message something other than a binding request. 19 bytes
  // are one short of a STUN header, and a flipped bit in byte 4 breaks the magic cookie.
  not_request[1] = 0x02;
  EXPECT_FALSE(stun_answer(not_request, from));
  EXPECT_FALSE(stun_answer(std::span(request).first(19), from));
  auto no_cookie = request;
  no_cookie[4] ^= 1;
  EXPECT_FALSE(stun_answer(no_cookie, from));
}

// A relay datagram is the session id followed by payload bytes of 0xAB; a payload of 0 gives a
// bare id.
std::vector<std::uint8_t> datagram(const RelayTable::Id& id, std::size_t payload) {
  std::vector<std::uint8_t> d(id.begin(), id.end());
  d.resize(id.size() + payload, 0xAB);
  return d;
}

TEST(Relay, RoutesBetweenTheTwoSidesOfAnIssuedSession) {
  RelayTable table;
  RelayTable::Id id{'a', 'b', 'c', 'd', 'e', 'f'};
  RelayTable::Id other{'a', 'b', 'c', 'd', 'e', 'g'};
  Endpoint host = ep("127.0.0.1:1000"), agent = ep("127.0.0.1:2000"),
           agent_again = ep("127.0.0.1:3000");

  // Before allow the id is unknown. After it, a bare id from the agent routes nowhere, and from
  // then on each side's datagrams are expected at the other.
  EXPECT_FALSE(table.route(datagram(id, 5), host)) << "not issued yet";
  table.allow(id);
  EXPECT_FALSE(table.route(datagram(id, 0), agent)) << "a keep-alive only registers";
  EXPECT_EQ(table.route(datagram(id, 5), host), agent);
  EXPECT_EQ(table.route(datagram(id, 1), agent), host);
  EXPECT_FALSE(table.route(datagram(other, 5), host)) << "one byte off is another session";
  EXPECT_FALSE(table.route(std::vector<std::uint8_t>(id.begin(), id.begin() + 5), host));
  // A resumed session comes back from two new sockets, which take the old sides' places.
  Endpoint host_again = ep("127.0.0.1:4000");
  // Once the new agent address checks in with a bare id, a new host address routes to it and back.
  EXPECT_FALSE(table.route(datagram(id, 0), agent_again));
  EXPECT_EQ(table.route(datagram(id, 3), host_again), agent_again);
  EXPECT_EQ(table.route(datagram(id, 3), agent_again), host_again);
}

TEST(Relay, ForgetsTheOldestSessionWhenFull) {
  RelayTable table;
  auto id_of = [](std::size_t n) {
    RelayTable::Id id{};
    // Writes n's bytes lowest first, so the ids for 0 through kMaxSessions all differ.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
  };
  // One more session than the table holds is allowed, so id_of(0) is pushed out while the newest
  // still routes.
  for (std::size_t n = 0; n <= RelayTable::kMaxSessions; ++n) table.allow(id_of(n));
  Endpoint a = ep("127.0.0.1:1"), b = ep("127.0.0.1:2");
  table.route(datagram(id_of(0), 0), a);
  EXPECT_FALSE(table.route(datagram(id_of(0), 4), b)) << "the first session was forgotten";
  auto newest = id_of(RelayTable::kMaxSessions);
  table.route(datagram(newest, 0), a);
  EXPECT_EQ(table.route(datagram(newest, 4), b), a);
}

// Appends the type of each NAL unit found after a 00 00 01 start code, which is the low five bits
// of the next byte, and returns how many there are. i+3 < size keeps that byte in range.
int nal_types(protocol::ByteView au, std::vector<int>& out) {
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) out.push_back(au[i + 3] & 0x1f);
  }
  return static_cast<int>(out.size());
}

TEST(Video, KeyFramesOnRequestWithTheirParameterSets) {
  auto v = VideoSource::open(VideoSettings{160, 96, 30, 300'000}, 1);
  ASSERT_TRUE(v.has_value()) << v.error();
  auto first = (*v)->next(true);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->key);
  std::vector<int> types;
  nal_types(extract_parameter_sets(first->data), types);
  // Types 7 and 8 are H.264's sequence and picture parameter sets, which a requested key frame
  // carries.
  EXPECT_EQ(types, (std::vector<int>{7, 8}));

  auto second = (*v)->next(false);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->key);
  EXPECT_TRUE(extract_parameter_sets(second->data).empty());
  auto asked = (*v)->next(true);
  ASSERT_TRUE(asked.has_value());
  EXPECT_TRUE(asked->key);

  // New rates reopen the encoder; its first picture is a key frame.
  ASSERT_TRUE((*v)->reconfigure(VideoSettings{160, 96, 15, 150'000}).has_value());
  auto after = (*v)->next(false);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->key);
  // The same settings with 0 in place of 15 are refused.
  EXPECT_FALSE((*v)->reconfigure(VideoSettings{160, 96, 0, 150'000}).has_value());
}

// A still picture costs next to nothing once shown, at the stream's full bit rate: its second
// second of pictures is a small part of what a 1 Mbit/s link carries. Going still starts with a
// key frame, and so does moving again.
TEST(Video, AStillPictureSoonCostsNextToNothing) {
  auto v = VideoSource::open(VideoSettings{640, 360, 60, 3'000'000}, 1);
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE((*v)->next(true).has_value());
  ASSERT_TRUE((*v)->set_still(true).has_value());
  std::size_t second_second = 0;
  // At 60 pictures a second, 120 pictures make two seconds; only the bytes of the last 60 are
  // summed.
  for (int i = 0; i < 120; ++i) {
    auto picture = (*v)->next(false);
    ASSERT_TRUE(picture.has_value());
    if (i == 0) EXPECT_TRUE(picture->key);
    if (i >= 60) second_second += picture->data.size();
  }
  // 1 Mbit/s is 125,000 bytes a second, and a tenth of that is 12,500 bytes.
  EXPECT_LT(second_second, 1'000'000u / 8 / 10) << "bytes in the still picture's second second";
  ASSERT_TRUE((*v)->set_still(false).has_value());
  auto moving = (*v)->next(false);
  ASSERT_TRUE(moving.has_value());
  EXPECT_TRUE(moving->key);
}

TEST(Media, PayloadLayouts) {
  std::vector<std::uint8_t> pic{9, 8, 7};
  // The video layout is a big-endian 4-byte value, a key byte of 1, another big-endian 4-byte
  // value, a 0 byte, then the picture.
  EXPECT_EQ(video_payload(0x01020304, true, 0x0A0B0C0D, pic),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 0x0A, 0x0B, 0x0C, 0x0D, 0, 9, 8, 7}));
  // The audio layout is a big-endian 4-byte 5, a big-endian 4-byte 960 (0x03C0), then the data.
  EXPECT_EQ(audio_payload(5, 960, pic),
            (std::vector<std::uint8_t>{0, 0, 0, 5, 0, 0, 0x03, 0xC0, 9, 8, 7}));
  auto tone = ToneSource::open(440);
  ASSERT_TRUE(tone.has_value());
  auto packet = (*tone)->next();
  ASSERT_TRUE(packet.has_value());
  EXPECT_FALSE(packet->empty());
  // One tone packet moves the position on by 960.
  EXPECT_EQ((*tone)->position(), 960u);
}

}  // namespace
}  // namespace quonvel::testnet
