/*
 * Drives parse_server_msg and match_server_msg_tag directly with whole frames and inspects the
 * result through ServerMsg::get_if. The cases show that a reply comes either as an object whose
 * "type" picks the variant, or as an array whose first element is the tag and whose following
 * elements fill the fields in declaration order. Tests cover refused frames, the nesting limit,
 * both forms, defaults for fields that may be left out, numeric ranges and the tag-to-variant
 * numbering. A seeded mutation loop then checks that damaged frames decode or fail without
 * crashing.
 */
#include "client_core/server_msg.h"

#include <gtest/gtest.h>

namespace quonvel::client_core {
namespace {

using M = ServerMsg;

// Builds depth opening brackets followed by the same number of closing ones; for example 3 gives
// "[[[]]]", three nesting levels.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Frames that must not decode. Each is a whole frame; a decoding failure means "not a reply".
TEST(ParseServerMsg, RefusedFrames) {
  // Shows the decoder refusing trailing data, trailing commas, comments and single quotes. It also
  // refuses duplicate known keys (including "type"), tags with different case, and null or wrongly
  // typed required fields. Numbers outside the field's type are refused: seat_count 256 or -1,
  // slot 300, user_id one past INT64_MAX, device_limit 2^32. Integral floats such as 1.0 and 1e0
  // fail, and so do lone surrogates and a byte that is never valid UTF-8. A device entry without
  // busy and a positional layout of four elements also fail.
  const std::string refused[] = {
      "",
      " \n\t",
      R"({"type":"issued","key":"k"} {})",
      R"({"type":"issued","key":"k"}x)",
      R"({"type":"issued","key":"k",})",
      R"({'type':'issued'})",
      R"({"type":"issued","key":"k"} // comment)",
      R"("issued")",
      "42",
      "null",
      R"({"key":"k"})",
      R"({"type":"issued"})",
      R"({"type":"issued","key":"a","key":"b"})",
      R"({"type":"issued","type":"issued","key":"k"})",
      R"({"type":"Issued","key":"k"})",
      R"({"type":"no_such_thing"})",
      R"({"type":5,"key":"k"})",
      R"({"type":true})",
      R"({"type":null})",
      R"({"type":"issued","key":null})",
      R"({"type":"issued","key":5})",
      "[]",
      R"(["issued"])",
      R"(["issued","k","extra"])",
      R"([5,"k"])",
      R"(["key_gate_not_found",1])",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":256,"in_use_slots":[]})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":-1,"in_use_slots":[]})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":1.0,"in_use_slots":[]})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":1e0,"in_use_slots":[]})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":1,"in_use_slots":[1,300]})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":1,"in_use_slots":[],"features":null})",
      R"({"type":"login_ok","user_id":9223372036854775808,"display_name":"n","seat_count":1,"in_use_slots":[]})",
      R"({"type":"login_failed","locked":true})",
      R"({"type":"login_failed","reason":"r","locked":0})",
      R"({"type":"peer","psk":"p"})",
      R"({"type":"peer","candidates":{"public_addr":"a"}})",
      R"({"type":"peer","candidates":["a"]})",
      R"({"type":"peer","candidates":["a","b","c"]})",
      R"({"type":"device_list_result","devices":[{"device_id":"d","alias":"a"}]})",
      R"({"type":"device_list_result","devices":[{"device_id":"d","alias":"a","busy":false,"wol_forward_port":null}]})",
      R"({"type":"device_list_result","devices":[{"device_id":"d","alias":"a","busy":false,"online":true,"online":false}]})",
      R"({"type":"device_list_result","devices":null})",
      R"({"type":"device_list_result","devices":[],"device_limit":4294967296})",
      R"({"type":"device_removed","reason":"r"})",
      R"({"type":"login_ok","user_id":1,"display_name":"n","seat_count":1,"in_use_slots":[],"ice":{"stun":null}})",
      R"({"type":"gamepad_layouts","ok":true,"layouts":[["id","n","b",true]]})",
      R"({"type":"issued","key":"\ud800"})",
      "{\"type\":\"issued\",\"key\":\"\xff\"}",
  };
  // Streaming the frame into the expectation makes a failing case print the input that wrongly
  // decoded.
  for (const auto& frame : refused) {
    EXPECT_FALSE(parse_server_msg(frame).has_value()) << frame;
  }
}

// The depth limit applies even inside an unknown field that is otherwise skipped.
TEST(ParseServerMsg, NestingLimitCountsIgnoredValues) {
  // The top-level object is level 1, so 126 nested arrays reach exactly the limit.
  std::string ok = R"({"type":"issued","key":"k","extra":)" + nested_arrays(126) + "}";
  // Object level 1 plus 127 arrays gives depth 128, one past kMaxJsonDepth.
  std::string deep = R"({"type":"issued","key":"k","extra":)" + nested_arrays(127) + "}";
  EXPECT_TRUE(parse_server_msg(ok).has_value());
  EXPECT_FALSE(parse_server_msg(deep).has_value());
  // Far deeper input is refused without trouble (the reader does not recurse).
  EXPECT_FALSE(parse_server_msg(nested_arrays(100000)).has_value());
}

// The same Issued message must come out of four spellings.
TEST(ParseServerMsg, ObjectAndSequenceForms) {
  // Whitespace around the frame and any key order are accepted. Unknown keys are ignored even when
  // repeated, unlike known ones. The array form puts the tag first.
  for (const std::string frame : {
           R"({"type":"issued","key":"k"})",
           "\n {\"key\":\"k\",\"type\":\"issued\"}\r\n",
           R"({"type":"issued","extra":[{"a":null}],"key":"k","extra":1})",
           R"(["issued","k"])",
       }) {
    auto msg = parse_server_msg(frame);
    ASSERT_TRUE(msg.has_value()) << frame;
    ASSERT_NE(msg->get_if<M::Issued>(), nullptr);
    EXPECT_EQ(msg->get_if<M::Issued>()->key, "k");
  }
  // KeyGateNotFound has no fields, so the array form is the tag alone. In the object form,
  // "server", a field of KeyGate, is just another ignored key.
  EXPECT_NE(parse_server_msg(R"(["key_gate_not_found"])")->get_if<M::KeyGateNotFound>(), nullptr);
  EXPECT_NE(parse_server_msg(R"({"type":"key_gate_not_found","x":1,"server":"s"})")
                ->get_if<M::KeyGateNotFound>(),
            nullptr);
  // A type escape decodes before the tag is matched.
  EXPECT_NE(parse_server_msg(R"({"\u0074ype":"issu\u0065d","key":"k"})")->get_if<M::Issued>(),
            nullptr);
}

// Negative user ids are allowed, seat_count 255 is the uint8_t maximum, and UTF-8 text passes
// through unchanged. Omitted ice, device_token and features stay empty.
TEST(ParseServerMsg, LoginOkDefaultsAndRanges) {
  auto msg = parse_server_msg(
      R"({"type":"login_ok","user_id":-5,"display_name":"홍길동","seat_count":255,"in_use_slots":[0,3]})");
  ASSERT_TRUE(msg.has_value());
  const auto& ok = *msg->get_if<M::LoginOk>();
  EXPECT_EQ(ok.user_id, -5);
  EXPECT_EQ(ok.display_name, "홍길동");
  EXPECT_EQ(ok.seat_count, 255);
  EXPECT_EQ(ok.in_use_slots, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_FALSE(ok.ice.has_value());
  EXPECT_FALSE(ok.device_token.has_value());
  EXPECT_TRUE(ok.features.empty());

  // user_id reaches INT64_MIN. An empty ice object yields IceServers with all four strings empty,
  // so its members are optional.
  msg = parse_server_msg(
      R"({"type":"login_ok","user_id":-9223372036854775808,"display_name":"n","seat_count":0,"in_use_slots":[],"ice":{},"device_token":"t","features":["a"]})");
  ASSERT_TRUE(msg.has_value());
  const auto& full = *msg->get_if<M::LoginOk>();
  EXPECT_EQ(full.user_id, INT64_MIN);
  EXPECT_EQ(full.ice, IceServers{});
  EXPECT_EQ(full.device_token, "t");
  EXPECT_EQ(full.features, std::vector<std::string>{"a"});

  // In the positional form, null in an optional slot means absent, and trailing optional slots
  // such as features may be dropped.
  msg = parse_server_msg(R"(["login_ok",9223372036854775807,"n",1,[],null,null])");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->get_if<M::LoginOk>()->user_id, INT64_MAX);
  EXPECT_FALSE(msg->get_if<M::LoginOk>()->ice.has_value());
  // Only four elements leaves in_use_slots missing, so the frame fails.
  EXPECT_FALSE(parse_server_msg(R"(["login_ok",1,"n",1])").has_value());
}

// locked, psk and resume may be left out and take false or empty strings. Candidates may also be a
// two-element array, public then local.
TEST(ParseServerMsg, DefaultedFields) {
  auto failed = parse_server_msg(R"({"type":"login_failed","reason":"r"})");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->get_if<M::LoginFailed>()->locked);

  auto peer = parse_server_msg(
      R"({"type":"peer","candidates":{"public_addr":"1.2.3.4:5","local_addr":"10.0.0.1:5"}})");
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->get_if<M::Peer>()->candidates, (Candidates{"1.2.3.4:5", "10.0.0.1:5"}));
  EXPECT_EQ(peer->get_if<M::Peer>()->psk, "");
  EXPECT_EQ(peer->get_if<M::Peer>()->resume, "");
  EXPECT_TRUE(parse_server_msg(R"(["peer",["a","b"],"p","r"])").has_value());

  // An explicit null for an optional field gives nullopt. The refused list shows that ok itself is
  // required.
  auto removed = parse_server_msg(R"({"type":"device_removed","ok":false,"reason":null})");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->get_if<M::DeviceRemoved>()->reason.has_value());
}

// One list mixes object and positional entries. An unknown key with a nested value is skipped, and
// a null device_limit counts as absent.
TEST(ParseServerMsg, DeviceList) {
  auto msg = parse_server_msg(R"({"type":"device_list_result","devices":[
      {"device_id":"d1","alias":"사무실","busy":true},
      {"device_id":"d2","alias":"a","busy":false,"online":true,"relay_wol_capable":true,
       "router_wol_capable":true,"ddns_host":"h","wol_forward_port":7,"server_domain":null,
       "locked":true,"unknown":{"x":[1,2]}},
      ["d3","b",false,true]],"device_limit":null})");
  ASSERT_TRUE(msg.has_value());
  const auto& list = *msg->get_if<M::DeviceListResult>();
  ASSERT_EQ(list.devices.size(), 3u);
  // Aggregate order is device_id, alias, busy, so every later member keeps its default, including
  // wol_forward_port 9.
  EXPECT_EQ(list.devices[0], (DeviceEntry{"d1", "사무실", true}));
  EXPECT_EQ(list.devices[0].wol_forward_port, 9);
  EXPECT_EQ(list.devices[1],
            (DeviceEntry{"d2", "a", false, true, true, true, "h", 7, std::nullopt, true}));
  // Four positional elements fill device_id, alias, busy and online.
  EXPECT_EQ(list.devices[2], (DeviceEntry{"d3", "b", false, true}));
  EXPECT_FALSE(list.device_limit.has_value());

  // 4294967295 is the uint32_t maximum and is accepted. One more is refused above.
  msg = parse_server_msg(R"({"type":"device_list_result","devices":[],"device_limit":4294967295})");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->get_if<M::DeviceListResult>()->device_limit, 4294967295u);
}

// Tags are listed in the order of ServerMsg::Value. Adding a message means keeping the tag matcher
// and the variant in the same order.
TEST(ParseServerMsg, EveryTagIsKnown) {
  const char* tags[] = {"gate_assigned",
                        "gate_unavailable",
                        "key_gate",
                        "key_gate_not_found",
                        "login_ok",
                        "console_session",
                        "login_otp_required",
                        "login_failed",
                        "issued",
                        "rejected",
                        "peer",
                        "peer_resuming",
                        "error",
                        "device_registered",
                        "device_limit_exceeded",
                        "device_list_result",
                        "device_removed",
                        "device_renamed",
                        "device_launch",
                        "device_ready",
                        "wol_request",
                        "wake_result",
                        "webrtc_offer",
                        "webrtc_answer",
                        "webrtc_ice",
                        "webrtc_resume_token",
                        "webrtc_resumed",
                        "webrtc_resume_failed",
                        "gamepad_layouts",
                        "gamepad_saved",
                        "gamepad_deleted"};
  // The index of each tag must equal its position here, 0 through 30.
  for (std::size_t i = 0; i < std::size(tags); ++i) EXPECT_EQ(match_server_msg_tag(tags[i]), i);
  EXPECT_FALSE(match_server_msg_tag("").has_value());

  // webrtc is left off the end of the positional form and defaults to false.
  auto launch = parse_server_msg(R"(["device_launch","k",2])");
  ASSERT_TRUE(launch.has_value());
  EXPECT_FALSE(launch->get_if<M::DeviceLaunch>()->webrtc);
  // The positional layout carries all five fields, here updated_at -1, and can sit in the same
  // array as an object entry.
  auto layouts = parse_server_msg(
      R"({"type":"gamepad_layouts","ok":true,"layouts":[["id","n","b",true,-1],{"layout_id":"i","name":"n","body":"b","official":false,"updated_at":5}]})");
  ASSERT_TRUE(layouts.has_value());
  EXPECT_EQ(layouts->get_if<M::GamepadLayouts>()->layouts.size(), 2u);
  // via_alias absent gives nullopt while status and method are filled.
  auto wake = parse_server_msg(R"({"type":"wake_result","status":"sent","method":"relay"})");
  ASSERT_TRUE(wake.has_value());
  EXPECT_FALSE(wake->get_if<M::WakeResult>()->via_alias.has_value());
}

}  // namespace
}  // namespace quonvel::client_core

namespace quonvel::client_core {
namespace {

// A quick stand-in for the fuzz target where libFuzzer is not available: mutated and cut
// replies must decode or fail cleanly (the sanitizers watch for the rest).
TEST(ParseServerMsg, SurvivesMutatedFrames) {
  // The seeds cover the object form, the positional form with nested optional values, and string
  // escapes, so mutations reach each decoding path.
  const std::string seeds[] = {
      R"({"type":"device_list_result","devices":[{"device_id":"d","alias":"a","busy":true,"wol_forward_port":9}],"device_limit":3})",
      R"(["login_ok",-1,"n",3,[1,2],{"stun":"s"},"t",["f"]])",
      R"({"type":"peer","candidates":["1.2.3.4:5","6.7.8.9:10"],"psk":"\u00e9\n"})",
  };
  // A fixed seed makes every run mutate the same way. The uint32_t arithmetic wraps modulo 2^32,
  // and the shift drops the low bits, which repeat with a short period in this kind of generator.
  std::uint32_t rng = 12345;
  auto next = [&rng] {
    rng = rng * 1664525u + 1013904223u;
    return rng >> 8;
  };
  // These are JSON punctuation, number characters, an escape start and a non-UTF-8 byte. The
  // sizeof minus 1 below keeps the terminating NUL out of the picks.
  const char alphabet[] = "{}[]\",:0-.e1\\u\xff ";
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string frame = seeds[next() % std::size(seeds)];
    // Each frame gets between one and four edits.
    int edits = 1 + static_cast<int>(next() % 4);
    // The loop stops once erases have emptied the frame, since pos would otherwise divide by zero.
    for (int e = 0; e < edits && !frame.empty(); ++e) {
      std::size_t pos = next() % frame.size();
      switch (next() % 3) {
        case 0:
          frame[pos] = alphabet[next() % (sizeof alphabet - 1)];
          break;
        case 1:
          // std::string::erase clamps the count at the end of the string, so erasing up to 8
          // characters near the end is fine.
          frame.erase(pos, 1 + next() % 8);
          break;
        default:
          frame.insert(pos, 1, alphabet[next() % (sizeof alphabet - 1)]);
          break;
      }
    }
    if (parse_server_msg(frame).has_value()) ++decoded;
  }
  EXPECT_GT(decoded, 0);  // some mutations stay valid, so the decoding paths ran too
}

}  // namespace
}  // namespace quonvel::client_core
