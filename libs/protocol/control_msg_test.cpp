/*
 * Tests the control codec with one golden wire encoding per variant. It checks that tags 0 to 24
 * all appear, that each message encodes exactly and decodes back, and that every shorter prefix is
 * rejected unless the missing tail is optional. A table of hand-built payloads then pins the
 * lenient and strict reading rules. A last test covers the encoder's caps on monitor count and
 * text lengths.
 */
#include "protocol/control_msg.h"

#include <gtest/gtest.h>

#include <set>

#include "base/utf8.h"

namespace quonvel::protocol {
namespace {

using Ctl = ControlMsg;
const std::string kHan = "\xED\x95\x9C";  // one three-byte Hangul syllable

struct ControlGolden {
  ControlMsg msg;
  Bytes wire;
  // The shortest prefix that still decodes (optional trailing fields and lenient strings);
  // 0 means the whole message is needed.
  std::size_t min_accepted = 0;
};

// Returns fresh copies on each call. Example: 10,000,000 bps is 00 98 96 80 big-endian, and
// 1920x1080 is 07 80 and 04 38. The min_accepted values are the tag plus the required fields, such
// as 1 + 2 + 2 + 1 = 6 for CursorPos.
std::vector<ControlGolden> control_goldens() {
  return {
      {Ctl::RequestKeyframe{}, {0x00}},
      {Ctl::SetBitrate{10'000'000}, {0x01, 0x00, 0x98, 0x96, 0x80}},
      {Ctl::SetFps{60}, {0x02, 0x00, 0x3C}},
      {Ctl::ScreenSize{1920, 1080}, {0x03, 0x07, 0x80, 0x04, 0x38}},
      {Ctl::CursorPos{0x8000, 0xFFFF, true, 2}, {0x04, 0x80, 0x00, 0xFF, 0xFF, 0x01, 0x02}, 6},
      {Ctl::SendSas{}, {0x05}},
      {Ctl::SelectMonitor{1}, {0x06, 0x01}},
      {Ctl::Signal7{}, {0x07}},
      {Ctl::MonitorList{1, {{0, 1920, 1080, true}, {1, 1280, 1024, false}}},
       {0x08, 0x01, 0x02, 0x00, 0x07, 0x80, 0x04, 0x38, 0x01, 0x01, 0x05, 0x00, 0x04, 0x00, 0x00}},
      {Ctl::Hello{7, "qv", kHan},
       {0x09, 0, 0, 0, 7, 0x00, 0x02, 'q', 'v', 0x00, 0x03, 0xED, 0x95, 0x9C},
       5},
      {Ctl::Av1Support{true}, {0x0A, 0x01}},
      {Ctl::SessionEnd{}, {0x0B}},
      {Ctl::SetAudio{false}, {0x0C, 0x00}},
      {Ctl::SetGamingMode{true}, {0x0D, 0x01}},
      {Ctl::SetCurtain{true, "hi"}, {0x0E, 0x01, 0x00, 0x02, 'h', 'i'}, 2},
      {Ctl::RequestThumbnails{320}, {0x0F, 0x01, 0x40}},
      {Ctl::MonitorThumbnail{2, 5, 6, {0xAA, 0xBB}},
       {0x10, 0x02, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}},
      {Ctl::PeerKind{3}, {0x11, 0x03}},
      {Ctl::SharePaused{true, true}, {0x12, 0x01, 0x01}, 2},
      {Ctl::MobileNavKey{2}, {0x13, 0x02}},
      {Ctl::MobileControl{true}, {0x14, 0x01}},
      {Ctl::CaptureSlow{1, 40}, {0x15, 0x01, 0x28}},
      {Ctl::Signal22{}, {0x16}},
      {Ctl::Signal23{}, {0x17}},
      {Ctl::WindowInfo{"C:\\a", "T"}, {0x18, 0x00, 0x04, 'C', ':', '\\', 'a', 0x00, 0x01, 'T'}},
  };
}

TEST(ControlMsg, GoldenBytesForEveryVariant) {
  std::set<int> tags;
  for (const ControlGolden& g : control_goldens()) {
    tags.insert(g.msg.tag());
    EXPECT_EQ(g.wire[0], g.msg.tag());
    EXPECT_EQ(encode_control_msg(g.msg), g.wire) << "tag " << int(g.msg.tag());
    EXPECT_EQ(decode_control_msg(g.wire), g.msg) << "tag " << int(g.msg.tag());
  }
  // Twenty-five distinct tags together with a maximum tag of 24 show the table covers every
  // variant with no gap.
  EXPECT_EQ(tags.size(), 25u);
  EXPECT_EQ(kControlTagMax, 24);
}

TEST(ControlMsg, EveryCutShortMessageIsDroppedUnlessItsTailIsOptional) {
  for (const ControlGolden& g : control_goldens()) {
    // Example: CursorPos has 7 bytes and min_accepted 6, so cuts 1 to 5 must fail and cut 6 must
    // decode with shape 0.
    std::size_t need = g.min_accepted == 0 ? g.wire.size() : g.min_accepted;
    // Starts at 1 because the empty payload is the keep-alive, which ReadingRules checks.
    for (std::size_t n = 1; n < g.wire.size(); ++n) {
      auto msg = decode_control_msg(ByteView(g.wire).first(n));
      EXPECT_EQ(msg.has_value(), n >= need) << "tag " << int(g.msg.tag()) << " cut at " << n;
      if (msg) {
        // A prefix that does decode must keep its tag, even though its optional fields fall back
        // to defaults.
        EXPECT_EQ(msg->tag(), g.msg.tag());
      }
    }
  }
}

TEST(ControlMsg, ReadingRules) {
  struct Case {
    const char* name;
    Bytes payload;
    // An empty want means the payload must be dropped.
    std::optional<ControlMsg> want;
  } cases[] = {
      {"keep-alive is not a message", {}, std::nullopt},
      {"tag 25", {25}, std::nullopt},
      {"tag 255", {0xFF, 0, 0, 0}, std::nullopt},
      {"trailing bytes ignored", {0x06, 0x01, 0x99, 0x98}, Ctl::SelectMonitor{1}},
      {"cursor: 5 field bytes give shape 0", {0x04, 0, 1, 0, 2, 1}, Ctl::CursorPos{1, 2, true, 0}},
      {"cursor: any non-zero visible byte",
       {0x04, 0, 1, 0, 2, 0x7F, 9},
       Ctl::CursorPos{1, 2, true, 9}},
      {"cursor: 4 field bytes", {0x04, 0, 1, 0, 2}, std::nullopt},
      {"share paused: one byte", {0x12, 0x01}, Ctl::SharePaused{true, false}},
      {"monitor list: no entries", {0x08, 0x00, 0x00}, Ctl::MonitorList{0, {}}},
      {"monitor list: count beyond entries", {0x08, 0x00, 0x02, 0, 0, 1, 0, 1, 1}, std::nullopt},
      {"hello: value only", {0x09, 0, 0, 0, 1}, Ctl::Hello{1, "", ""}},
      {"hello: detail cut short", {0x09, 0, 0, 0, 1, 0, 1, 'n', 0, 5, 'd'}, Ctl::Hello{1, "n", ""}},
      {"hello: bad name, good detail",
       {0x09, 0, 0, 0, 1, 0, 1, 0xFF, 0, 2, 'o', 'k'},
       Ctl::Hello{1, "", "ok"}},
      {"hello: name runs past the end",
       {0x09, 0, 0, 0, 1, 0, 9, 'n', 0, 1, 'd'},
       Ctl::Hello{1, "", ""}},
      {"window info: title not UTF-8", {0x18, 0, 1, 'p', 0, 2, 0xC3, 0x28}, std::nullopt},
      {"window info: path cut short", {0x18, 0, 5, 'p'}, std::nullopt},
      {"curtain: no notice", {0x0E, 0x01}, Ctl::SetCurtain{true, ""}},
      {"curtain: one length byte", {0x0E, 0x01, 0x00}, Ctl::SetCurtain{true, ""}},
      {"curtain: notice cut short", {0x0E, 0x00, 0x00, 0x05, 'a'}, Ctl::SetCurtain{false, ""}},
      {"curtain: notice not UTF-8", {0x0E, 0x01, 0x00, 0x01, 0xFF}, Ctl::SetCurtain{true, ""}},
      {"thumbnail: image beyond the bytes",
       {0x10, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1},
       std::nullopt},
      {"thumbnail: empty image",
       {0x10, 3, 0, 0, 0, 0, 0, 0, 0, 0},
       Ctl::MonitorThumbnail{3, 0, 0, {}}},
  };
  // Each case compares the whole decoded message, so defaulted fields are checked too.
  for (const Case& c : cases) {
    EXPECT_EQ(decode_control_msg(c.payload), c.want) << c.name;
  }
  EXPECT_TRUE(is_control_keep_alive({}));
}

TEST(ControlMsg, EncoderLimits) {
  // 300 monitors: count 255 and exactly 255 entries.
  Ctl::MonitorList many{0, std::vector<MonitorInfo>(300, MonitorInfo{1, 2, 3, false})};
  Bytes wire = encode_control_msg(many);
  // wire[0] is the tag, wire[1] the current index and wire[2] the count, capped here from 300 to
  // 255.
  EXPECT_EQ(wire[2], 255);
  // 3 header bytes plus 6 bytes per entry: 3 + 1,530 = 1,533.
  EXPECT_EQ(wire.size(), 3u + 255 * 6);
  EXPECT_EQ(std::get<Ctl::MonitorList>(decode_control_msg(wire)->value).monitors.size(), 255u);

  // Path and title are capped at a character boundary and still read strictly.
  std::string path = "a";
  // 1 + 100 × 3 = 301 bytes. The 260 cap falls inside a character, so the cut drops back to 1 + 86
  // × 3 = 259.
  for (int i = 0; i < 100; ++i) path += kHan;  // 301 bytes
  std::string title(150, 'b');
  // 150 + 30 × 3 = 240 bytes. The cap of 200 falls inside a character, so 150 + 16 × 3 = 198 bytes
  // remain.
  for (int i = 0; i < 30; ++i) title += kHan;  // 240 bytes
  auto info = decode_control_msg(encode_control_msg(Ctl::WindowInfo{path, title}));
  ASSERT_TRUE(info);
  const auto& wi = std::get<Ctl::WindowInfo>(info->value);
  EXPECT_EQ(wi.path.size(), 259u);
  EXPECT_EQ(wi.title.size(), 198u);
  EXPECT_EQ(path.substr(0, 259), wi.path);

  // Over-long texts are cut at 65,535 bytes without splitting a character, so the peer's
  // reader still gets the text rather than an empty string.
  std::string name = "a";
  // 1 + 21,845 × 3 = 65,536 bytes, one over the cap. The longest whole-character prefix is 1 +
  // 21,844 × 3 = 65,533.
  for (int i = 0; i < 21845; ++i) name += kHan;  // 65,536 bytes
  auto hello = decode_control_msg(encode_control_msg(Ctl::Hello{1, name, "d"}));
  ASSERT_TRUE(hello);
  const auto& h = std::get<Ctl::Hello>(hello->value);
  EXPECT_EQ(h.name.size(), 65533u);
  EXPECT_TRUE(base::is_valid_utf8(h.name));
  EXPECT_EQ(h.detail, "d");
  auto curtain = decode_control_msg(encode_control_msg(Ctl::SetCurtain{true, name}));
  ASSERT_TRUE(curtain);
  EXPECT_EQ(std::get<Ctl::SetCurtain>(curtain->value).notice.size(), 65533u);

  // Booleans go out as 0 or 1 whatever their in-memory byte.
  EXPECT_EQ(encode_control_msg(Ctl::SharePaused{false, true}), (Bytes{0x12, 0, 1}));
}

}  // namespace
}  // namespace quonvel::protocol
