// The agent's screen: monitors from the account file, and the chat commands it takes or leaves
// to the rest of the agent.

#include <cmath>

#include <gtest/gtest.h>

#include "protocol/input_msg.h"
#include "testnet/agent_screen.h"
#include "testnet/directory.h"

namespace quonvel::testnet {
namespace {

using protocol::ControlMsg;

// One account with devices X and Y; the extra JSON goes into Y only, so X never has monitors and
// errors about Y name devices[1].
std::string accounts_with(const std::string& device_extra) {
  return R"({"accounts": [{"login_id": "a", "password": "p", "user_id": 1, "devices": [
    {"device_id": "X", "alias": "x"}, {"device_id": "Y", "alias": "y")" +
         device_extra + "}]}]}";
}

TEST(AgentScreenConfig, MonitorsFromTheAccountFile) {
  auto accounts = parse_accounts(accounts_with(R"(, "monitors": [[1920, 1080], [1280, 1024]])"));
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  auto screens = agent_screens(*accounts);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens["X"].monitors, (AgentScreenConfig{}.monitors));  // one 640x360
  EXPECT_EQ(AgentScreenConfig{}.monitors.size(), 1u);
  ASSERT_EQ(screens["Y"].monitors.size(), 2u);

  AgentScreen screen(screens["Y"], "Y", [](const ControlMsg&) {});
  auto list = screen.monitor_list();
  EXPECT_EQ(list.current, 0);
  // Only the first monitor carries true in the last field, and current starts at 0.
  EXPECT_EQ(list.monitors[0], (protocol::MonitorInfo{0, 1920, 1080, true}));
  EXPECT_EQ(list.monitors[1], (protocol::MonitorInfo{1, 1280, 1024, false}));
  // Only size and pattern are replaced; the fps given stays.
  auto video = screen.shown_video(VideoSettings{.fps = 20});
  EXPECT_EQ(video.width, 1920);
  EXPECT_EQ(video.height, 1080);
  EXPECT_EQ(video.fps, 20);
}

TEST(AgentScreenConfig, RefusesMalformedMonitors) {
  // In order: an empty list, a pair missing its height, an odd width, sides below 16, a side above
  // 4096, a string instead of a list, and a width given as a string.
  for (const char* bad :
       {R"(, "monitors": [])", R"(, "monitors": [[640]])", R"(, "monitors": [[641, 360]])",
        R"(, "monitors": [[8, 8]])", R"(, "monitors": [[8192, 360]])", R"(, "monitors": "640x360")",
        R"(, "monitors": [["640", 360]])"}) {
    auto r = parse_accounts(accounts_with(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    // The error must name the second device and the member.
    EXPECT_NE(r.error().find("devices[1]: \"monitors\""), std::string::npos) << r.error();
  }
}

TEST(AgentScreen, CommandsItTakesAndThoseItLeaves) {
  std::vector<ControlMsg> sent;
  std::vector<std::string> notes;
  AgentScreen screen(
      AgentScreenConfig{}, "X", [&](const ControlMsg& m) { sent.push_back(m); },
      [&](std::string_view t) { notes.emplace_back(t); });
  struct Case {
    const char* text;
    bool taken;
    std::optional<ControlMsg> sends;
  };
  // The cases run in order on one screen, so state such as pause carries from one case to the
  // next.
  const Case cases[] = {
      {"!testnet pause", true, ControlMsg::SharePaused{true, false}},
      {"!testnet resume", true, ControlMsg::SharePaused{false, false}},
      {"!testnet slow 3", true, ControlMsg::CaptureSlow{3, 60}},
      {"!testnet slow normal", true, ControlMsg::CaptureSlow{0, 0}},
      {"!testnet normal", true, ControlMsg::CaptureSlow{0, 0}},
      {"!testnet slow 0", true, std::nullopt},   // refused with a note
      {"!testnet slow 2x", true, std::nullopt},  // refused with a note
      {"!testnet cursor 300", true, std::nullopt},
      {"!testnet cursor 7", true, std::nullopt},  // shape of the next pointer position
      {"!testnet pointer 0.25 1", true, std::nullopt},
      {"!testnet pointer follow", true, std::nullopt},
      {"!testnet pointer 0.25", true, std::nullopt},     // refused with a note
      {"!testnet pointer 1.5 0.5", true, std::nullopt},  // refused with a note
      {"!testnet still on", true, std::nullopt},
      {"!testnet still off", true, std::nullopt},
      {"!testnet end", false, std::nullopt},  // other parts of the agent
      {"!clip text a", false, std::nullopt},
      {"hello", false, std::nullopt},
  };
  for (const auto& c : cases) {
    sent.clear();
    notes.clear();
    EXPECT_EQ(screen.command(c.text), c.taken) << c.text;
    if (c.sends) {
      ASSERT_EQ(sent.size(), 1u) << c.text;
      EXPECT_EQ(sent[0], *c.sends) << c.text;
    } else {
      EXPECT_TRUE(sent.empty()) << c.text;
    }
    // Every taken command, refused or not, writes exactly one note; a command left to others
    // writes none.
    EXPECT_EQ(notes.size(), c.taken ? 1u : 0u) << c.text;
  }
}

// The pointer follows the square until it is pinned, and again after "pointer follow"; the
// still switch is the agent's to read.
TEST(AgentScreen, PointerPinAndStillPicture) {
  std::vector<ControlMsg> sent;
  AgentScreen screen(
      AgentScreenConfig{}, "X", [&](const ControlMsg& m) { sent.push_back(m); },
      [](std::string_view) {});
  auto video = VideoSource::open(VideoSettings{}, 1);
  ASSERT_TRUE(video) << video.error();
  ASSERT_TRUE((*video)->next(true));
  auto pointer = [&] {
    sent.clear();
    screen.picture_sent(**video);
    EXPECT_EQ(sent.size(), 1u);
    auto* pos = sent.empty() ? nullptr : sent[0].get_if<ControlMsg::CursorPos>();
    // Each picture_sent must send exactly one message, a CursorPos.
    return pos ? std::optional(*pos) : std::nullopt;
  };
  const auto [mx, my] = (*video)->marker_centre();
  // The same scaling as picture_sent, without its clamp, which these in-range values do not need.
  auto unit = [](float f) { return static_cast<std::uint16_t>(std::lround(f * 65535.0f)); };
  // Before any command, the pointer sits on the square's centre with shape 0.
  EXPECT_EQ(pointer(), (ControlMsg::CursorPos{unit(mx), unit(my), true, 0}));
  EXPECT_TRUE(screen.command("!testnet cursor 2"));
  EXPECT_TRUE(screen.command("!testnet pointer 0.25 1"));
  // Pinned at 0.25, 1, the pointer gives 16384 and 65535, with the shape 2 set just before.
  EXPECT_EQ(pointer(), (ControlMsg::CursorPos{unit(0.25f), 65535, true, 2}));
  EXPECT_TRUE(screen.command("!testnet pointer follow"));
  // Following the square again, the pointer keeps the shape set earlier.
  EXPECT_EQ(pointer(), (ControlMsg::CursorPos{unit(mx), unit(my), true, 2}));

  // The still switch only changes a flag; no message is sent for it.
  EXPECT_FALSE(screen.still());
  EXPECT_TRUE(screen.command("!testnet still on"));
  EXPECT_TRUE(screen.still());
  EXPECT_TRUE(screen.command("!testnet still off"));
  EXPECT_FALSE(screen.still());
}

// A line break in a peer's text must not let that text pose as a log line of its own, such as a
// forged "agent X:" entry.
TEST(AgentScreen, PeerTextsStayOneLogLine) {
  std::vector<std::string> notes;
  AgentScreen screen(
      AgentScreenConfig{}, "X", [](const ControlMsg&) {},
      [&](std::string_view t) { notes.emplace_back(t); });
  // The newline, the carriage return and byte 0x01 come out as escapes; the Hangul passes
  // unchanged.
  EXPECT_TRUE(screen.control(ControlMsg::SetCurtain{true, "첫 줄.\n둘째 줄.\r\x01"}));
  // Typed text is quoted and escaped the same way.
  screen.input(protocol::encode_text_input("a\nagent X: forged"));
  EXPECT_EQ(notes, (std::vector<std::string>{R"(curtain on: 첫 줄.\n둘째 줄.\r\x01)",
                                             R"(text input "a\nagent X: forged")"}));
}

}  // namespace
}  // namespace quonvel::testnet
