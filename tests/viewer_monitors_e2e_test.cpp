// A customer's PC with sixteen monitors, the most the link carries, in the real quonvel-viewer
// under a window manager: the sixteenth is chosen from a window too narrow for sixteen numbered
// buttons (the compact control's list), and the first again at the least width, and from the
// full-screen strip under the pull tab, as the agent logs it. With QUONVEL_E2E_KEEP each layout is
// kept as a PNG for a look.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

class ViewerMonitors : public ViewerE2e {
 protected:
  ViewerMonitors() { window_manager_ = true; }

  void SetUp() override {
    accounts_dir_ = make_temp_root("quonvel_monitors_accounts");
    ASSERT_FALSE(accounts_dir_.empty());
    const fs::path accounts = accounts_dir_ / "accounts.json";
    // Sixteen monitors from 320×240 to 3840×2160, a portrait one among them.
    std::ofstream(accounts) << R"({"accounts": [{
      "login_id": "demo@quonvel.test", "password": "demo-password", "email": "demo@quonvel.test",
      "user_id": 1001, "display_name": "데모 사용자", "seat_count": 3, "otp": true,
      "devices": [{"device_id": "PC-0001", "alias": "사무실 PC", "online": true, "busy": false,
        "monitors": [[320, 240], [640, 480], [800, 600], [1024, 768], [1280, 720], [1080, 1920],
                     [1280, 1024], [1366, 768], [1440, 900], [1600, 900], [1680, 1050],
                     [1920, 1080], [1920, 1200], [2560, 1080], [2560, 1440], [3840, 2160]]}]
    }]})";
    testnet_args_ = {"--accounts", accounts.string()};
    ViewerE2e::SetUp();
  }
  void TearDown() override {
    ViewerE2e::TearDown();
    if (!accounts_dir_.empty()) fs::remove_all(accounts_dir_);
  }

  // Signed in and in a session with the sixteen-monitor PC.
  void start_session() {
    start_viewer();
    sign_in(1);
    ASSERT_GT(connect_first_pc(1).w, 0);
    ASSERT_TRUE(viewer_->wait_control("qv_end", 30s));
  }

  // The window resized to width × height, the bar laid out again at that width.
  void resize(int width, int height) {
    run({"xdotool", "windowsize", "--sync", window_, std::to_string(width),
         std::to_string(height)});
    ASSERT_TRUE(eventually(
        [&] {
          const auto end = viewer_->wait_control("qv_end", 1s);
          return end && std::abs(end->x + end->w - (width - 8)) <= 2;
        },
        30s))
        << "the bar did not follow the window's width " << width;
  }

  // Opens the compact control's list and chooses monitor `number` from it; the agent logs it.
  void choose_from_list(int number) {
    const LogCursor log = log_mark();
    ASSERT_TRUE(click_control("모니터 선택"));
    const std::string row = "모니터 " + std::to_string(number) + " [모니터 목록]";
    ASSERT_TRUE(viewer_->wait_control(row, 30s)) << "the list did not open";
    std::this_thread::sleep_for(300ms);  // a person reads the list before the click
    look("shots/list_" + std::to_string(number) + ".png");
    ASSERT_TRUE(click_control(row));
    const std::string selected =
        "agent PC-0001: monitor index " + std::to_string(number - 1) + " selected";
    const auto line = log.wait_for(selected + R"(, \d+x\d+)", 60s);
    EXPECT_TRUE(line) << testnet_->log();
    EXPECT_TRUE(viewer_->wait_control_gone(row, 30s)) << "the list stayed open";
  }

  fs::path accounts_dir_;
};

TEST_F(ViewerMonitors, TheSixteenthMonitorIsChosenInANarrowWindow) {
  start_session();
  if (HasFatalFailure()) return;

  // A 1280-point window: sixteen numbered buttons do not fit, the compact control stands in.
  resize(1280, 800);
  ASSERT_TRUE(viewer_->wait_control("모니터 선택", 30s)) << read_file(viewer_->ui_map_file());
  EXPECT_FALSE(viewer_->wait_control("모니터 2", 1s)) << "numbered buttons beside the control";
  look("shots/1_window_1280.png");
  choose_from_list(16);
  if (HasFatalFailure()) return;

  // The least width: the control is still there, and monitor 1 is chosen back from it.
  resize(880, 560);
  ASSERT_TRUE(viewer_->wait_control("모니터 선택", 30s)) << read_file(viewer_->ui_map_file());
  look("shots/2_least_width.png");
  choose_from_list(1);
}

TEST_F(ViewerMonitors, TheSixteenthMonitorIsChosenFromTheFullScreenStrip) {
  start_session();
  if (HasFatalFailure()) return;

  // Full screen: the strip under the pull tab, every thumbnail on the screen.
  ASSERT_TRUE(click_control("이전 크기로"));
  // The tab is drawn as soon as full screen is asked, while the window still has its old size,
  // and slides up with the toolbar as it hides: it is pointed at once it stands at the top in
  // the middle of the 1600-pixel screen.
  std::optional<Rect> tab;
  ASSERT_TRUE(eventually(
      [&] {
        tab = viewer_->wait_control("도구 모음 고정", 1s);
        return tab && std::abs(tab->cx() - 800) <= 2 && tab->y == 0;
      },
      30s))
      << "no full screen: " << read_file(viewer_->ui_map_file());
  std::this_thread::sleep_for(500ms);  // a person finds the tab before pointing at it
  hover(window_, *tab);
  ASSERT_TRUE(viewer_->wait_control("모니터 16 [썸네일]", 30s))
      << read_file(viewer_->ui_map_file());
  // The strip slides down as it shows, and the thumbnails come with the 2-second request: the
  // place read once it has settled is the one pointed at.
  std::this_thread::sleep_for(2s);
  const auto thumb = viewer_->wait_control("모니터 16 [썸네일]", 30s);
  ASSERT_TRUE(thumb) << "the strip hid again: " << read_file(viewer_->ui_map_file());
  EXPECT_LE(thumb->x + thumb->w, 1600) << "monitor 16's thumbnail runs off the screen";
  EXPECT_LE(thumb->y + thumb->h, 1000) << read_file(viewer_->ui_map_file());
  look("shots/3_fullscreen_strip.png");
  const LogCursor log = log_mark();
  click(window_, *thumb);
  EXPECT_TRUE(log.wait_for(R"(agent PC-0001: monitor index 15 selected, 3840x2160)", 60s))
      << testnet_->log();
  std::this_thread::sleep_for(1s);
  look("shots/4_fullscreen_chosen.png");
}

}  // namespace
}  // namespace quonvel::e2e
