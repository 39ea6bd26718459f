// The App's session screen against quonvel-testnet: a PC with three monitors, driven through
// the idle step and the session frame, the overlay's requests set in its pass as the session
// screen would set them. The monitor list, thumbnails, a monitor switch with its bridge, a
// screenshot of the new picture, the curtain, sound, Ctrl+Alt+Del and the 1:1 view.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_testnet.h"
#include "codec/testing/fake_audio_output.h"
#include "platform/clip_formats.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/testing/headless_frame_host.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sample account, its first PC with three monitors.
constexpr const char* kAccounts = R"({"accounts": [{
  "login_id": "demo@quonvel.test", "password": "demo-password", "email": "demo@quonvel.test",
  "user_id": 1001, "display_name": "데모 사용자", "seat_count": 3, "otp": true,
  "devices": [{"device_id": "PC-0001", "alias": "사무실 PC", "online": true, "busy": false,
               "monitors": [[640, 360], [1280, 720], [800, 600]]}]
}]})";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<platform::ClipImage> read_png(const fs::path& p) {
  const std::string bytes = read_all(p);
  return platform::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AppScreenE2e : public testing::AppTestnet {
 protected:
  void SetUp() override {
    // The switch log is a debug log; the flag is read once per process.
    ::setenv("QUONVEL_DEBUG_LOG", "1", 0);
    AppTestnet::SetUp();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
    }
    // The test's own home, runtime folder and Pictures folder (named as a Korean desktop does).
    ::setenv("HOME", (root() / "home").c_str(), 1);
    fs::create_directories(root() / "home" / "사진");
    ::mkdir((root() / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    std::ofstream(config_dir() / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/사진\"\n";
    std::ofstream(root() / "accounts.json") << kAccounts;
  }

  void TearDown() override {
    AppTestnet::TearDown();
    player_stop_ = true;
    if (player_.joinable()) player_.join();
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The service with the three-monitor PC, a session to it through the console's request, and
  // the first picture in the session frame.
  void start_session() {
    start({"--accounts", (root() / "accounts.json").string()});
    if (HasFatalFailure()) return;
    // The sound device "plays" everything it is given at once.
    app_->connect_env.pipeline_deps.open_audio = codec::testing::fake_audio_opener(audio_);
    player_ = std::thread([this] {
      while (!player_stop_) {
        {
          std::lock_guard lock(audio_->mutex);
          audio_->padding = 0;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    sign_in();
    if (HasFatalFailure()) return;
    connect("PC-0001");
    if (HasFatalFailure()) return;
    app_->frame_host = host_;
    app_->frame_memo.session_ui = [this](gui::UiState& ui) {
      gui::begin_ui_pass(ui);
      if (auto ask = std::exchange(interface_, nullptr)) ask(ui);
    };
    ASSERT_TRUE(until([&] {
      return app_->frame_size == std::pair<std::uint32_t, std::uint32_t>{640, 360};
    })) << process_->log();
  }

  testing::FakeAppWindow& window() { return static_cast<testing::FakeAppWindow&>(*app_->window); }

  // Turns the idle step, drawing a frame whenever the App asked for one, until `done` holds.
  template <typename Pred>
  bool until(Pred done, std::chrono::milliseconds limit = 30s) {
    return turn_until(
        [&] {
          if (window().redraw_requests != redraws_seen_) {
            redraws_seen_ = window().redraw_requests;
            app_->redraw_frame();
          }
          return done();
        },
        limit);
  }

  // One frame in whose overlay pass `request` is set, as a click in the session screen does.
  void ask(std::function<void(gui::UiState&)> request) {
    interface_ = std::move(request);
    app_->redraw_frame();
    EXPECT_FALSE(interface_) << "the frame ran no overlay pass";
  }

  bool logged(const std::string& pattern, std::chrono::milliseconds limit = 20s, int nth = 1) {
    return process_->wait_for("agent PC-0001: " + pattern, limit, nth).has_value();
  }

  std::size_t played() {
    std::lock_guard lock(audio_->mutex);
    return audio_->played.size();
  }
  // More sound arrives within the limit.
  bool sound_flows() {
    const std::size_t before = played();
    return until([&] { return played() > before + 4800; }, 10s);
  }

  std::shared_ptr<testing::HeadlessFrameHost> host_ =
      std::make_shared<testing::HeadlessFrameHost>();
  std::function<void(gui::UiState&)> interface_;
  int redraws_seen_ = 0;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::shared_ptr<codec::testing::FakeAudioDevice> audio_ =
      std::make_shared<codec::testing::FakeAudioDevice>();
  std::thread player_;
  std::atomic<bool> player_stop_{false};
};

TEST_F(AppScreenE2e, MonitorsThumbnailsASwitchAndAScreenshotOfTheNewPicture) {
  start_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return app_->ui.monitors.size() == 3; })) << process_->log();
  const std::vector<gui::MonitorInfo> listed = app_->ui.monitors;
  EXPECT_EQ(listed[0].width, 640);
  EXPECT_EQ(listed[1].width, 1280);
  EXPECT_EQ(listed[1].height, 720);
  EXPECT_EQ(listed[2].width, 800);
  EXPECT_EQ(listed[2].height, 600);
  EXPECT_EQ(listed[0].primary, 1);
  EXPECT_EQ(listed[2].primary, 0);
  EXPECT_EQ(app_->ui.current_monitor, 0);

  // Thumbnails wanted: one 280 pixels wide for each monitor, waiting in the overlay's inbox.
  ask([](gui::UiState& ui) { ui.thumbs_wanted = true; });
  EXPECT_TRUE(logged("3 thumbnails 280 wide")) << process_->log();
  ASSERT_TRUE(until([&] { return app_->ui.thumbnail_inbox.size() == 3; })) << process_->log();
  const std::uint32_t heights[] = {158, 158, 210};  // 16:9, 16:9, 4:3
  std::set<int> indices;
  for (const auto& item : app_->ui.thumbnail_inbox) {
    indices.insert(item.index);
    auto png = platform::decode_png(item.image);
    ASSERT_TRUE(png) << "monitor " << int(item.index);
    EXPECT_EQ(png->width, 280u);
    EXPECT_EQ(png->height, heights[item.index % 3]);
  }
  EXPECT_EQ(indices, (std::set<int>{0, 1, 2}));

  // The third monitor chosen: the agent shows it, the session's picture takes its size and the
  // bridge over the switch ends on the new key frame.
  ask([](gui::UiState& ui) { ui.monitor_switch_request = 2; });
  EXPECT_TRUE(app_->bridge_started_at);
  EXPECT_TRUE(logged(R"(monitor index 2 selected, 800x600)")) << process_->log();
  ASSERT_TRUE(until([&] {
    return app_->frame_size == std::pair<std::uint32_t, std::uint32_t>{800, 600} &&
           !app_->bridge_started_at && app_->ui.current_monitor == 2;
  })) << process_->log();
  const std::string switch_log = read_all(root() / "run" / "quonvel" / "quonvel_viewer_switch.txt");
  EXPECT_NE(switch_log.find("브리지 ON idx=2 "), std::string::npos) << switch_log;
  EXPECT_TRUE(std::ranges::any_of(lines_of(switch_log), [](const std::string& l) {
    return l.starts_with("브리지 OFF idx=2 ") && l.ends_with("ms 사유=키프레임");
  })) << switch_log;
  // The bridge fades out within a tenth of a second of real frames.
  EXPECT_TRUE(until([&] { return !app_->ui.switch_bridge; }, 10s));

  // A screenshot of the new picture, in the Pictures folder the desktop names.
  ask([](gui::UiState& ui) { ui.action_request = 0; });
  const fs::path folder = root() / "home" / "사진" / "quonvel";
  std::vector<fs::path> shots;
  for (const auto& e : fs::directory_iterator(folder)) shots.push_back(e.path());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].extension(), ".png");
  EXPECT_EQ(app_->ui.toast.text, "위치: " + shots[0].string() + " 에 저장했습니다.");
  auto shot = read_png(shots[0]);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 800u);
  EXPECT_EQ(shot->height, 600u);
}

TEST_F(AppScreenE2e, CurtainSoundAndCtrlAltDelReachTheAgent) {
  start_session();
  if (HasFatalFailure()) return;

  ask([](gui::UiState& ui) {
    ui.curtain_request = gui::CurtainRequest{true, gui::kDefaultCurtainText};
  });
  EXPECT_TRUE(logged(R"(curtain on: 원격 지원이 진행 중입니다\.\\n컴퓨터를 끄지 마십시오\.$)"))
      << process_->log();

  // Sound off: what was under way plays out, then the tone stops; on again, it resumes.
  ASSERT_TRUE(sound_flows()) << process_->log();
  ask([](gui::UiState& ui) { ui.sound_request = false; });
  ASSERT_TRUE(logged("sound off")) << process_->log();
  bool quiet = false;
  for (int second = 0; second < 20 && !quiet; ++second) {
    const std::size_t before = played();
    until([] { return false; }, 1s);
    quiet = played() == before;
  }
  EXPECT_TRUE(quiet) << "the sound goes on";
  ask([](gui::UiState& ui) { ui.sound_request = true; });
  EXPECT_TRUE(logged("sound on")) << process_->log();
  EXPECT_TRUE(sound_flows());

  // Ctrl+Alt+Del twice in a row. Each request wakes the session's input thread, which sends one
  // SendSas for the request cell it finds set: one SendSas when it looks after both requests, two
  // when it took the first before the second was made; never none and never more. (That a cell set
  // twice before the thread looks is sent once is checked where the thread's timing is ours.)
  const std::string line = "agent PC-0001: Ctrl+Alt+Del";
  const auto before = static_cast<int>(count_of(process_->log(), line));
  ask([](gui::UiState& ui) { ui.action_request = 1; });
  ask([](gui::UiState& ui) { ui.action_request = 1; });
  ASSERT_TRUE(logged("Ctrl\\+Alt\\+Del", 20s, before + 1)) << process_->log();
  EXPECT_FALSE(logged("Ctrl\\+Alt\\+Del", 2s, before + 3)) << "two requests sent three";
}

TEST_F(AppScreenE2e, OriginalViewOpensOnThePointerAndIsRemembered) {
  start_session();
  if (HasFatalFailure()) return;
  // A window smaller than the picture; the pointer moved onto a point off the picture's centre.
  window().rect = WindowRect{0, 0, 500, 300};
  ASSERT_TRUE(until([&] { return app_->video_rect[2] != 0 && app_->video_rect[2] < 500; }));
  const auto [fx, fy, fw, fh] = app_->video_rect;  // the whole picture, fitted
  EXPECT_EQ(fh, 256u);                             // below the 44-pixel top bar
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 270;
  motion.motion.y = 200;
  handle_app_event(*app_, motion, nullptr);
  const float u = (270.0f - fx) / fw, v = (200.0f - fy) / fh;

  ask([](gui::UiState& ui) { ui.view_mode_request = true; });
  EXPECT_EQ(app_->view_mode, ViewMode::Original);
  EXPECT_EQ(read_all(config_dir() / "quonvel" / "display.cfg"), "view_mode=original\n");
  // 1:1: the picture's pixels shown as they are, the point under the pointer in the middle.
  const auto [x, y, w, h] = app_->video_rect;
  EXPECT_EQ(w, 500u);
  EXPECT_EQ(h, 256u);
  EXPECT_NEAR(app_->pan.first + w / 2.0f, 640 * u, 0.5f);
  EXPECT_NEAR(app_->pan.second + h / 2.0f, 360 * v, 0.5f);
  // Later pictures keep the view where it is.
  const auto pan = app_->pan;
  const auto seen = host_->session_draws.size();
  ASSERT_TRUE(until([&] { return host_->session_draws.size() > seen + 5; })) << process_->log();
  EXPECT_EQ(app_->pan, pan);
  EXPECT_EQ(host_->session_draws.back().frame_width, 640u);
  // The renderer is given the part of the picture the view shows, from a whole pixel.
  const auto& geom = host_->session_draws.back().geom;
  EXPECT_EQ(geom.w, 500u);
  EXPECT_FLOAT_EQ(geom.u_min, std::round(pan.first) / 640);
  EXPECT_FLOAT_EQ(geom.u_max, (std::round(pan.first) + 500) / 640);
  EXPECT_FLOAT_EQ(geom.v_min, std::round(pan.second) / 360);
}

}  // namespace
}  // namespace quonvel::viewer::app
