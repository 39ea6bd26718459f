/*
 * Tests the session preview, which fills a UiState with sample data chosen by environment
 * variables. env_of turns a map into the EnvLookup that read_preview_switches reads.
 * read_preview_switches yields nothing unless QUONVEL_VIEW_PREVIEW names one of the five previews
 * exactly. apply_session_preview then writes that preview's data into a fresh state at a given
 * instant, and the tests check what it sets on the first call and again on later calls. The last
 * test checks the capability table by device kind and how applying it switches settings off.
 */
#include "viewer/screens/session_preview.h"

#include <gtest/gtest.h>

#include <map>

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;
using namespace std::chrono_literals;

// The lambda owns the moved map, so the lookup stays valid after the argument is gone. A name
// absent from the map gives nullopt and stands for an unset variable. A name mapped to "" is
// present with an empty value, which the tests treat as a separate case.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SessionPreview, ThrottleSwitch) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> fps;
  };
  // A bare number from 1 to 255 or one leading plus sign is accepted, and "0" gives 1 rather than
  // a failure. A minus sign, a letter, 256, a lone or doubled sign, an empty text, a leading space
  // and trailing characters all give nullopt.
  for (const Case& c :
       {Case{"0", 1}, Case{"1", 1}, Case{"+7", 7}, Case{"255", 255}, Case{"-1", std::nullopt},
        Case{"x", std::nullopt}, Case{"256", std::nullopt}, Case{"+", std::nullopt},
        Case{"", std::nullopt}, Case{" 7", std::nullopt}, Case{"7x", std::nullopt},
        Case{"++7", std::nullopt}}) {
    EXPECT_EQ(parse_throttle_switch(c.text), c.fps) << c.text;
  }
  // Throttle and preview switches combine: "+7" parses to 7 and is applied on top of the connected
  // sample.
  const auto s = read_preview_switches(
      env_of({{"QUONVEL_VIEW_PREVIEW", "connected"}, {"QUONVEL_PREVIEW_THROTTLE", "+7"}}));
  ASSERT_TRUE(s);
  UiState ui = gui::new_ui_state("", "");
  const gui::Instant now{std::chrono::seconds(100)};
  apply_session_preview(ui, *s, now);
  EXPECT_TRUE(ui.display_throttled);
  EXPECT_EQ(ui.throttle_fps, 7);
  EXPECT_EQ(ui.core_byte, 60);
  // The notice deadline is one hour after the instant passed in, 100 s + 3600 s here.
  EXPECT_EQ(ui.throttle_notice_until, now + 3600s);
}

TEST(SessionPreview, OnlyTheFivePreviewsAreRecognised) {
  EXPECT_FALSE(read_preview_switches(env_of({})));
  // The preview name is matched case-sensitively, so "Connected" is rejected, and an empty value
  // is rejected like a missing one.
  EXPECT_FALSE(read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", "Connected"}})));
  EXPECT_FALSE(read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", ""}})));
  for (const char* v : {"connected", "file", "quality", "recording", "mobile"}) {
    EXPECT_TRUE(read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", v}}))) << v;
  }
}

TEST(SessionPreview, ConnectedSampleDataOnceAndTheTimeEveryFrame) {
  UiState ui = gui::new_ui_state("", "");
  const auto s = *read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", "connected"}}));
  // A default-constructed Instant is enough here because no throttle switch is set.
  apply_session_preview(ui, s, {});
  EXPECT_EQ(ui.session_seconds, 503u);
  // This counts the characters other than spaces, so the check holds however the time text is
  // spaced.
  EXPECT_EQ(
      ui.session_text.size() - std::count(ui.session_text.begin(), ui.session_text.end(), ' '), 6u);
  EXPECT_EQ(ui.chat_messages.size(), 3u);
  EXPECT_TRUE(ui.chat_open);
  ASSERT_EQ(ui.monitors.size(), 3u);
  EXPECT_EQ(ui.monitors[0].width, 2560);
  EXPECT_EQ(ui.monitors[0].primary, 1);
  EXPECT_EQ(ui.monitors[2].height, 1200);
  EXPECT_EQ(ui.current_monitor, 0);
  EXPECT_FALSE(ui.display_throttled);
  // A later frame keeps what the operator changed and sets the time again.
  ui.chat_open = false;
  // The second call must not refill the sample, which would reopen chat, but it does write the
  // elapsed time again (503 s).
  ui.session_seconds = 0;
  apply_session_preview(ui, s, {});
  EXPECT_FALSE(ui.chat_open);
  EXPECT_EQ(ui.session_seconds, 503u);
}

TEST(SessionPreview, QualityAndRecordingSwitches) {
  struct Case {
    std::map<std::string, std::string> env;
    void (*check)(const UiState&);
  };
  // Each case pairs an environment with a function-pointer check that runs on a freshly applied
  // state.
  const Case cases[] = {
      {{{"QUONVEL_VIEW_PREVIEW", "quality"}},
       [](const UiState& ui) {
         EXPECT_TRUE(ui.settings_open);
         EXPECT_FALSE(ui.chat_open);
         EXPECT_FLOAT_EQ(ui.bitrate_mbps, 3.0f);
         EXPECT_TRUE(ui.sound_enabled);
         EXPECT_EQ(ui.route_kind, "local");
         EXPECT_EQ(ui.settings_tab, 0);
       }},
      {{{"QUONVEL_VIEW_PREVIEW", "recording"}},
       [](const UiState& ui) {
         EXPECT_TRUE(ui.rec_enabled);
         EXPECT_FALSE(ui.rec_folder_text.empty());
         EXPECT_TRUE(
             std::holds_alternative<gui::RecordingUiStatus::Recording>(ui.recording_status.value));
         EXPECT_EQ(ui.settings_tab, 3);
       }},
      {{{"QUONVEL_VIEW_PREVIEW", "recording"}, {"QUONVEL_PREVIEW_TAB", "privacy"}},
       [](const UiState& ui) {
         EXPECT_EQ(ui.settings_tab, 2);
         EXPECT_TRUE(ui.curtain_enabled);
       }},
      {{{"QUONVEL_VIEW_PREVIEW", "quality"}, {"QUONVEL_PREVIEW_TAB", "sound"}},
       [](const UiState& ui) { EXPECT_EQ(ui.settings_tab, 1); }},
      {{{"QUONVEL_VIEW_PREVIEW", "quality"}, {"QUONVEL_PREVIEW_VIEW", "original"}},
       [](const UiState& ui) { EXPECT_TRUE(ui.view_original); }},
      {{{"QUONVEL_VIEW_PREVIEW", "quality"}, {"QUONVEL_PREVIEW_TARGET", "linux"}},
       [](const UiState& ui) {
         // With the linux target, curtain, gaming and Ctrl+Alt+Del capabilities are off, while
         // sound, file transfer and clipboard stay on. Sound itself starts disabled.
         EXPECT_FALSE(ui.cap_curtain || ui.cap_gaming || ui.cap_ctrl_alt_del);
         EXPECT_TRUE(ui.cap_sound && ui.cap_file_transfer && ui.cap_clipboard);
         EXPECT_FALSE(ui.sound_enabled);
       }},
      {{{"QUONVEL_VIEW_PREVIEW", "quality"}, {"QUONVEL_PREVIEW_PATH", "relay"}},
       [](const UiState& ui) { EXPECT_EQ(ui.route_kind, "relay"); }},
  };
  for (const Case& c : cases) {
    UiState ui = gui::new_ui_state("", "");
    apply_session_preview(ui, *read_preview_switches(env_of(c.env)), {});
    // std::map sorts its keys, and every QUONVEL_PREVIEW_ key sorts before QUONVEL_VIEW_PREVIEW.
    // So in both branches the trace shows the preview name ("quality" or "recording").
    SCOPED_TRACE(c.env.size() > 1 ? std::next(c.env.begin())->second : c.env.begin()->second);
    c.check(ui);
  }
}

TEST(SessionPreview, FileSampleShowsBothPanesAndATransfer) {
  UiState ui = gui::new_ui_state("", "");
  apply_session_preview(ui, *read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", "file"}})), {});
  EXPECT_TRUE(ui.fm_open);
  EXPECT_FALSE(ui.chat_open);
  EXPECT_FALSE(ui.local_pc_name.empty());
  // The local drive list is checked exactly; the remote one only for being non-empty.
  EXPECT_EQ(ui.local_pane.drives, (std::vector<std::string>{"C:\\", "D:\\", "F:\\"}));
  EXPECT_FALSE(ui.local_pane.path.empty() || ui.remote_pane.path.empty());
  EXPECT_FALSE(ui.remote_pane.drives.empty());
  EXPECT_FALSE(ui.local_pane.listing.empty() || ui.remote_pane.listing.empty());
  ASSERT_TRUE(ui.transfer_progress);
  EXPECT_FLOAT_EQ(ui.transfer_progress->fraction, 0.62f);
  EXPECT_FALSE(ui.transfer_status.empty());
  // Nothing is queued: the preview has no session to carry commands out.
  EXPECT_TRUE(ui.remote_pane.cmds.empty() && ui.local_pane.local_cmds.empty());
}

TEST(SessionPreview, MobileWithInputAndShare) {
  UiState ui = gui::new_ui_state("", "");
  apply_session_preview(ui,
                        *read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", "mobile"},
                                                       {"QUONVEL_PREVIEW_INPUT", "1"},
                                                       {"QUONVEL_PREVIEW_SHARE", "paused"}})),
                        {});
  // INPUT "1" opens the phone text card and SHARE "paused" sets both the paused share and the
  // locked phone.
  EXPECT_TRUE(ui.phone_mode && ui.phone_control_off && ui.phone_input_open);
  EXPECT_TRUE(ui.share_paused && ui.phone_locked);
  EXPECT_TRUE(ui.monitors.empty());
  EXPECT_FALSE(ui.chat_open);
  UiState plain = gui::new_ui_state("", "");
  apply_session_preview(plain,
                        *read_preview_switches(env_of({{"QUONVEL_VIEW_PREVIEW", "mobile"},
                                                       {"QUONVEL_PREVIEW_INPUT", "yes"}})),
                        {});
  // Only "1" opens the card: "yes" leaves it closed, and without SHARE nothing is paused.
  EXPECT_FALSE(plain.phone_input_open || plain.share_paused);
}

TEST(SessionPreview, CapabilitiesByDeviceKind) {
  // Kinds 0 and 9 both give the default-constructed capabilities, so an unknown kind falls back to
  // them.
  EXPECT_EQ(peer_capabilities(0), (PeerCapabilities{}));
  EXPECT_EQ(peer_capabilities(9), (PeerCapabilities{}));
  EXPECT_EQ(peer_capabilities(1), (PeerCapabilities{false, true, true, false, false, false}));
  EXPECT_EQ(peer_capabilities(2), (PeerCapabilities{false, false, true, false, true, true}));
  EXPECT_EQ(peer_capabilities(3), (PeerCapabilities{false, false, false, false, true, true}));
  UiState ui = gui::new_ui_state("", "");
  ui.curtain_enabled = ui.gaming_mode = ui.sound_enabled = true;
  // Kind 3 must clear curtain, gaming and sound even though all three were switched on beforehand.
  apply_peer_capabilities(ui, peer_capabilities(3));
  EXPECT_FALSE(ui.curtain_enabled || ui.gaming_mode || ui.sound_enabled);
}

}  // namespace
}  // namespace quonvel::viewer::screens
