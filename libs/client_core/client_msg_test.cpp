/*
 * Checks byte for byte that encode_client_msg produces the expected JSON for a sample of requests.
 * It also checks that the tag table lines up with the variant, how append_json_string escapes each
 * class of byte, and that text which is not valid UTF-8 fails as a signaling error.
 */
#include "client_core/client_msg.h"

#include <gtest/gtest.h>

namespace quonvel::client_core {
namespace {

using M = ClientMsg;

// On an error it marks the test failed and returns an empty string, so the comparison that follows
// also fails and shows the expected text.
std::string encode(const ClientMsg& m) {
  auto text = encode_client_msg(m);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// The exact bytes of every request the viewer sends, and of a few it never sends.
TEST(ClientMsg, GoldenTexts) {
  // One pair of candidates shared by the join, host_candidates and resume cases, which all nest it
  // the same way.
  const Candidates cand{"203.0.113.5:40000", "192.168.0.7:40000"};
  struct Case {
    ClientMsg msg;
    std::string json;
  };
  // Covers edge values: an empty exclude list that vanishes, non-ASCII names passed through
  // unescaped, user_id INT64_MIN, slot_no 255 and forward_port 65535 at the top of their types,
  // and absent optionals written as null.
  const Case cases[] = {
      {M::DiscoverGate{}, R"({"type":"discover_gate"})"},
      {M::DiscoverGate{{"g1.example", "g2.example"}},
       R"({"type":"discover_gate","exclude":["g1.example","g2.example"]})"},
      {M::Login{"id", "pw", ""},
       R"({"type":"login","login_id":"id","password":"pw","device_token":""})"},
      {M::VerifyOtp{"id", "pw", "123456", true, "viewer", "내 PC", "dev-1"},
       R"({"type":"verify_otp","login_id":"id","password":"pw","code":"123456","trust_device":true,"kind":"viewer","device_name":"내 PC","device_id":"dev-1"})"},
      {M::IssueSlot{-42, 3, false},
       R"({"type":"issue_slot","user_id":-42,"slot_no":3,"webrtc":false})"},
      {M::IssueSlot{7, 0, true}, R"({"type":"issue_slot","user_id":7,"slot_no":0,"webrtc":true})"},
      {M::Issue{INT64_MIN}, R"({"type":"issue","user_id":-9223372036854775808})"},
      {M::HostCandidates{cand},
       R"({"type":"host_candidates","candidates":{"public_addr":"203.0.113.5:40000","local_addr":"192.168.0.7:40000"}})"},
      {M::Join{"k", cand},
       R"({"type":"join","key":"k","candidates":{"public_addr":"203.0.113.5:40000","local_addr":"192.168.0.7:40000"}})"},
      {M::Resume{"k", "t", true, cand},
       R"({"type":"resume","key":"k","token":"t","host":true,"candidates":{"public_addr":"203.0.113.5:40000","local_addr":"192.168.0.7:40000"}})"},
      {M::SessionKeepalive{"k", "relay", true},
       R"({"type":"session_keepalive","key":"k","path":"relay","relayed":true})"},
      {M::SessionHeartbeat{"k"}, R"({"type":"session_heartbeat","key":"k"})"},
      {M::DeviceList{"id", "pw"}, R"({"type":"device_list","login_id":"id","password":"pw"})"},
      {M::RemoveDevice{"id", "pw", "d"},
       R"({"type":"remove_device","login_id":"id","password":"pw","device_id":"d"})"},
      {M::RenameDevice{"id", "pw", "d", "새 이름"},
       R"({"type":"rename_device","login_id":"id","password":"pw","device_id":"d","alias":"새 이름"})"},
      {M::ConnectDevice{"d", "k", 255, false},
       R"({"type":"connect_device","device_id":"d","key":"k","slot_no":255,"webrtc":false})"},
      {M::WakeDevice{"id", "pw", "d", "relay", std::nullopt, std::nullopt},
       R"({"type":"wake_device","login_id":"id","password":"pw","device_id":"d","method":"relay","ddns_host":null,"forward_port":null})"},
      {M::WakeDevice{"id", "pw", "d", "router", "home.example", 65535},
       R"({"type":"wake_device","login_id":"id","password":"pw","device_id":"d","method":"router","ddns_host":"home.example","forward_port":65535})"},
      {M::DeviceRegister{"id", "pw", "a", "d", std::nullopt, "10.0.0.2", std::nullopt},
       R"({"type":"device_register","login_id":"id","password":"pw","alias":"a","device_id":"d","mac":null,"local_ip":"10.0.0.2","subnet_key":null})"},
      {M::DeviceHeartbeat{}, R"({"type":"device_heartbeat"})"},
      {M::GamepadList{}, R"({"type":"gamepad_list"})"},
      {M::WebRtcIce{"k", "c"}, R"({"type":"webrtc_ice","key":"k","candidate":"c"})"},
  };
  // Comparing whole strings checks field order and the absence of spaces as well as the values.
  for (const auto& c : cases) EXPECT_EQ(encode(c.msg), c.json);
}

// Tags taken from the start, middle and end of the table catch an entry that has slipped out of
// line with the variant order.
TEST(ClientMsg, EveryVariantHasItsTag) {
  EXPECT_EQ(client_msg_tag(M::LookupKeyGate{}), "lookup_key_gate");
  EXPECT_EQ(client_msg_tag(M::ConsoleSessionNew{}), "console_session_new");
  EXPECT_EQ(client_msg_tag(M::TargetReady{}), "target_ready");
  EXPECT_EQ(client_msg_tag(M::WebRtcResume{}), "webrtc_resume");
  EXPECT_EQ(client_msg_tag(M::GamepadDelete{}), "gamepad_delete");
  EXPECT_EQ(encode(M::DeviceUnregister{}), R"({"type":"device_unregister"})");
}

TEST(ClientMsg, StringEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1b\x1f\x00", 4), R"("\u0001\u001b\u001f\u0000")"},
      {"\x0b", R"("\u000b")"},
      {"/\x7f", "\"/\x7f\""},
      {"한글 텍스트", "\"한글 텍스트\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  // Escaping inside a full request, where the key's text sits between the quotation marks the
  // Writer adds.
  EXPECT_EQ(encode(M::SessionHeartbeat{"q\"\\\t\x01"}),
            R"({"type":"session_heartbeat","key":"q\"\\\t\u0001"})");
}

TEST(ClientMsg, InvalidUtf8IsASignalingFailure) {
  // Neither 0xFF nor 0xFE can start a UTF-8 sequence, so the password field fails the check.
  auto text = encode_client_msg(M::Login{"id", std::string("\xff\xfe"), ""});
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().is<CoreError::Signaling>());
}

}  // namespace
}  // namespace quonvel::client_core
