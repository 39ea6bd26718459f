// Start-up decisions: options, the helper mode and the preview switches.

#include "viewer/app/startup.h"

#include <gtest/gtest.h>

#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {
namespace {

using Args = std::vector<std::string>;

// Each expected value lists the server, signal and stun ports, with the relay port defaulting
// unless it is given.
TEST(Startup, OptionsTable) {
  const std::string host = builtin_gateway_hosts().front();
  struct Case {
    Args args;
    StartupOptions expected;
  };
  // "70000" is too large for a port, and "x1", "-1" and "0x1" do not parse, so each keeps its
  // default. "--SERVER" and "--updated" are unknown and skipped. In the program-name case, args[0]
  // is never read as an option.
  const Case cases[] = {
      {{"v"}, {host, 9443, 9444}},
      {{"v", "--server", "  gw.example  "}, {"gw.example", 9443, 9444}},
      {{"v", "--server", "   "}, {host, 9443, 9444}},
      {{"v", "--server"}, {host, 9443, 9444}},
      {{"v", "--server", "--stun-port", "5"}, {"--stun-port", 9443, 9444}},
      {{"v", "--signal-port"}, {host, 9443, 9444}},
      {{"v", "--signal-port", "70000"}, {host, 9443, 9444}},
      {{"v", "--signal-port", "x1"}, {host, 9443, 9444}},
      {{"v", "--stun-port", "-1"}, {host, 9443, 9444}},
      {{"v", "--signal-port", "5000", "--stun-port", "6000"}, {host, 5000, 6000}},
      {{"v", "--signal-port", "5000", "--signal-port"}, {host, 9443, 9444}},
      {{"v", "--SERVER", "x", "--updated", "--signal-port", "1"}, {host, 1, 9444}},
      {{"--signal-port", "5000"}, {host, 9443, 9444}},  // the program name is not an option
      {{"v", "--relay-port", "7000"}, {host, 9443, 9444, 7000}},
      {{"v", "--relay-port", "0x1"}, {host, 9443, 9444, 9445}},
      {{"v", "--stun-port", "6000", "--relay-port"}, {host, 9443, 6000, 9445}},
  };
  // The argument list is printed on failure, because the expected values alone do not show which
  // case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_options(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// A lone "--kbhook-helper" counts even as args[0] and gives zeros. 4321 and 50123 fit their types.
// "x" does not parse and "70000" overflows uint16_t, so both become 0.
TEST(Startup, HelperModeEvenAsTheProgramName) {
  EXPECT_EQ(helper_mode({"v"}), std::nullopt);
  EXPECT_EQ(helper_mode({"--kbhook-helper"}), (HelperArgs{0, 0}));
  EXPECT_EQ(helper_mode({"v", "a", "--kbhook-helper", "4321", "50123"}), (HelperArgs{4321, 50123}));
  EXPECT_EQ(helper_mode({"v", "--kbhook-helper", "x", "70000"}), (HelperArgs{0, 0}));
}

// Each case also builds an AppConfig from default options, checking which first screen the
// switches pick and that preview_session follows the session screen.
TEST(Startup, PreviewSwitches) {
  struct Case {
    const char* value;
    PreviewSwitches expected;
    bool session_screen, otp_screen;
  };
  const Case cases[] = {
      {nullptr, {false, false}, false, false},   {"connected", {true, false}, true, false},
      {"file", {true, false}, true, false},      {"quality", {true, false}, true, false},
      {"recording", {true, false}, true, false}, {"mobile", {true, false}, true, false},
      {"otp", {false, true}, false, true},       {"Connected", {false, false}, false, false},
      {"", {false, false}, false, false},        {"otp ", {false, false}, false, false},
  };
  for (const auto& c : cases) {
    auto p = preview_switches(c.value);
    EXPECT_EQ(p, c.expected) << (c.value ? c.value : "(absent)");
    AppConfig config = app_config_for({}, p);
    EXPECT_EQ(config.screen.is<ScreenState::Session>(), c.session_screen);
    EXPECT_EQ(config.screen.is<ScreenState::OtpPrompt>(), c.otp_screen);
    EXPECT_EQ(config.preview_session, c.session_screen);
  }
  // The sample masked address is held to exactly 14 bytes.
  EXPECT_EQ(std::string_view(kPreviewMaskedEmail).size(), 14u);
  // An empty literal matches an empty value but never a null one, so an empty variable and an
  // absent one are told apart.
  EXPECT_TRUE(env_value_equals("", ""));
  EXPECT_FALSE(env_value_equals(nullptr, ""));
}

// Passes only when the test binary itself is named viewer_app_test and was not replaced while
// running.
TEST(Startup, ExecutablePath) {
  auto path = read_executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "viewer_app_test");
}

// Drivers that show a window pass; SDL's fall-backs without a display, or no driver at all,
// are refused with what is missing named. A driver asked for by name is named too.
TEST(Startup, NoDisplayMessage) {
  // The `names` field is a fragment that must appear somewhere in the message, so one case can
  // check one part of the wording.
  struct Case {
    const char* driver;
    DisplayEnv env;
    const char* names;  // null: no message
  };
  const Case cases[] = {
      {"x11", {":0", nullptr, nullptr}, nullptr},
      {"x11", {":0", nullptr, "x11"}, nullptr},
      {"wayland", {nullptr, "wayland-0", nullptr}, nullptr},
      {"KMSDRM", {nullptr, nullptr, nullptr}, nullptr},
      {"offscreen", {nullptr, nullptr, nullptr}, "no display: DISPLAY is not set (nor WAYLAND"},
      {"offscreen", {"", "", ""}, "no display: DISPLAY is not set (nor WAYLAND_DISPLAY)."},
      {"dummy", {":99", nullptr, nullptr}, "cannot open the X display \":99\" (DISPLAY)."},
      {"evdev", {nullptr, "wayland-1", nullptr}, "Wayland display \"wayland-1\""},
      {nullptr, {nullptr, nullptr, nullptr}, "DISPLAY is not set (nor WAYLAND_DISPLAY)."},
      // SDL started no driver: the one asked for could not open the display.
      {nullptr,
       {nullptr, nullptr, "x11"},
       "not set (nor WAYLAND_DISPLAY) with SDL_VIDEODRIVER=\"x11\"."},
      {nullptr, {":99", nullptr, "x11"}, "\":99\" (DISPLAY) with SDL_VIDEODRIVER=\"x11\"."},
      {nullptr,
       {nullptr, "wayland-1", "x11"},
       "\"wayland-1\" (WAYLAND_DISPLAY) gives no window with"},
      // A driver that shows nothing, asked for while a display may be there.
      {"offscreen",
       {":0", nullptr, "offscreen"},
       "SDL_VIDEODRIVER=\"offscreen\" chooses a video driver"},
  };
  // Null values print as "-", so each failure names the driver and all three variables.
  for (const Case& c : cases) {
    const auto text = [](const char* v) { return std::string(v ? v : "-"); };
    const std::string what = text(c.driver) + " " + text(c.env.display) + " " +
                             text(c.env.wayland_display) + " " + text(c.env.video_driver);
    auto message = no_display_message(c.driver, c.env);
    // ASSERT stops the case, so a message that is missing is never searched.
    ASSERT_EQ(message.has_value(), c.names != nullptr) << what;
    if (message) {
      // Besides the fragment, every message must keep the fixed program prefix and the closing
      // hint.
      EXPECT_NE(message->find(c.names), std::string::npos) << what << ": " << *message;
      EXPECT_TRUE(message->starts_with("quonvel-viewer: ")) << *message;
      EXPECT_TRUE(message->ends_with("(for example DISPLAY=:0).")) << *message;
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::app
