// The session overlay on the real window, GL renderer and fonts under Xvfb, over a synthetic
// remote picture. Every frame is saved as a PNG beside the test binary (listed in its
// index.html) and probed for the palette; xdotool drives the window like an operator would.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/tool_needed.h"
#include "viewer/gpu/frame_math.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/screens/session_preview.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;
using namespace std::chrono_literals;

// Black at `alpha` over a colour: what a backdrop leaves of it.
ImU32 dimmed(ImU32 c, int alpha) {
  // Each 8-bit channel is scaled by (255 − alpha)/255 and rounded: 200 under alpha 140 gives 200 ×
  // 115 / 255 ≈ 90.2, so 90. Bits from 24 up are not carried over.
  auto ch = [&](int s) {
    return static_cast<std::uint8_t>(((c >> s) & 0xff) * (255 - alpha) / 255.0 + 0.5);
  };
  return gui::rgba(ch(0), ch(8), ch(16));
}

// Fixture on a real GL window. SetUp fills UiState from the connected preview, picture_frame
// renders passes over a synthetic picture and saves them, and drive runs an external tool while
// passes keep the overlay responding. The texts painted in each pass are recorded in texts_ for
// lookups and checks.
class SessionGallery : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    // A fatal failure in the base setup leaves the rest of the setup undone.
    if (HasFatalFailure()) return;
    // Every painted text now goes to texts_, which find and painted read.
    runtime().text_sink = &texts_;
    ui_ = gui::new_ui_state("local", "");
    // The lookup answers only QUONVEL_VIEW_PREVIEW, with connected, so every other switch reads as
    // absent and the optional is always filled.
    const auto switches = read_preview_switches([](std::string_view name) {
      return name == "QUONVEL_VIEW_PREVIEW" ? std::optional<std::string>("connected")
                                            : std::nullopt;
    });
    apply_session_preview(ui_, *switches, runtime().clock->steady_now());
    // The connected preview opens the chat, so it is closed again here for the fixture.
    ui_.chat_open = false;
    // Three thumbnails, each in its own colour, the third 200 rather than 180 high.
    for (std::uint8_t i = 0; i < 3; ++i) {
      ui_.thumbnail_inbox.push_back(
          {1, i,
           testing::solid_png(320, i == 2 ? 200 : 180, static_cast<std::uint8_t>(40 + 60 * i), 90,
                              160)});
    }
  }

  // A remote picture: horizontal luma bands with neutral chroma.
  void picture_frame(const std::string& png, int passes = 3) {
    // The renderer's configured size is the area that the picture and the overlay cover.
    const auto [sw, sh] = host_->renderer().configured_size();
    const std::uint32_t fw = 320, fh = 180;
    // Every byte starts at 128, so the chroma plane stays neutral and only the luma rows are
    // rewritten.
    std::vector<std::uint8_t> nv12(gpu::nv12_size(fw, fh), 128);
    for (std::uint32_t y = 0; y < fh; ++y) {
      // Luma steps by 20 every 30 rows: rows 0–29 are 70 and rows 150–179 are 170.
      std::fill_n(nv12.begin() + y * fw, fw, static_cast<std::uint8_t>(70 + (y / 30) * 20));
    }
    // Windowed, the picture starts 44 points down; in fullscreen it covers the whole height.
    const std::uint32_t top = ui_.fullscreen ? 0 : 44;
    ui_.video_rect =
        gui::Rect{0, static_cast<float>(top), static_cast<float>(sw), static_cast<float>(sh)};
    gpu::SessionFrameInputs in;
    in.geom = {0, top, sw, sh - top, 0, 0, 1, 1};
    in.frame_width = fw;
    in.frame_height = fh;
    in.frame_bytes = std::span<const std::uint8_t>(nv12);
    in.new_frame = true;
    for (int i = 0; i < passes; ++i) {
      // Cleared on every pass, so texts_ holds only what the last pass painted.
      texts_.clear();
      in.gui = gui_pass([&] { draw_session_ui(ui_); });
      host_->renderer().render_session_frame(in);
    }
    // shows_ names what the saved frame contains; the window border layer is listed only when
    // windowed.
    shows_ = {"screen Session"};
    if (!ui_.fullscreen) shows_.push_back("layer qv_win_border");
    // An empty name renders without saving a PNG.
    if (!png.empty()) save(png);
  }

  // Runs the tool beside passes of the overlay; true once `done` holds after a pass.
  bool drive(const std::vector<std::string>& argv, const std::function<bool()>& done) {
    std::atomic<bool> finished{false};
    // The tool runs on a thread of its own, so this thread can keep running passes while the tool
    // sends its events.
    std::thread tool([&] {
      base::testing::run_tool(argv);
      finished = true;
    });
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Passes go on until done holds or 10 s have passed, whichever comes first.
    while (std::chrono::steady_clock::now() < until && !seen) {
      gui_pass([&] { draw_session_ui(ui_); });
      seen = done();
      if (finished && !seen) {
        // A few more passes for events still queued.
        for (int i = 0; i < 5 && !seen; ++i) {
          gui_pass([&] { draw_session_ui(ui_); });
          seen = done();
        }
        break;
      }
      SDL_Delay(5);
    }
    // Joined in every case, so the thread never outlives the locals it captures by reference.
    tool.join();
    return seen;
  }

  gui::testing::TextRecorder texts_;
  UiState ui_;
};

TEST_F(SessionGallery, WindowedWithEveryBadge) {
  reopen(1500, 900);
  ui_.recording_status.value = gui::RecordingUiStatus::Recording{"/tmp/quonvel_part1.mp4"};
  ui_.display_throttled = true;
  ui_.throttle_fps = 3;  // the notice's deadline is over: only the badge shows
  ui_.chat_open = true;  // its entry shows the accent
  // A first frame lays the bar out, so the Monitor label can then be found.
  picture_frame("");
  // Hover the second monitor button for its preview.
  SDL_SetWindowInputFocus(host_->window());
  auto monitor = texts_.find("Monitor");
  ASSERT_TRUE(monitor);
  // The pointer goes to a fixed offset right of the end of the Monitor label, at the bar's height
  // of 22.
  const int mx = static_cast<int>(monitor->pos.x + gui::text_width("Monitor", 12.5f) + 6 + 30 + 13);
  SDL_WarpMouseInWindow(host_->window(), mx, 22);
  // Four passes give the hover time to bring up the preview window.
  picture_frame("session_windowed.png", 4);
  EXPECT_TRUE(window_present("mon_thumb_pop")) << "the preview needs the pointer on a button";

  EXPECT_TRUE(probe(1500 - 240, 4, gui::SURFACE));  // the bar
  EXPECT_TRUE(probe(1500 - 97 + 5, 22, gui::RED));  // the end button
  const auto route = texts_.find("다이렉트 LAN");
  ASSERT_TRUE(route);
  EXPECT_TRUE(probe(route->pos.x - 3 - 3.5f, 22, gui::GREEN, 3));  // the route dot
  const auto chat = texts_.find("채팅");
  ASSERT_TRUE(chat);
  EXPECT_TRUE(probe(chat->pos.x - 34 + 4, 22, gui::ACCENT));  // the open entry
  EXPECT_TRUE(texts_.painted("녹화"));
  EXPECT_TRUE(texts_.painted("화면 3fps"));
}

TEST_F(SessionGallery, NarrowWindowAndPhone) {
  reopen(900, 640);
  picture_frame("session_narrow.png");
  // At 900 points wide the bar drops its text labels.
  EXPECT_FALSE(texts_.painted("화면 캡처"));  // icon buttons only
  EXPECT_FALSE(texts_.painted("연결됨"));
  EXPECT_TRUE(probe(900 - 97 + 5, 22, gui::RED));

  reopen(1300, 800);
  // The phone preview starts from a relay-route state, which then replaces the fixture's state
  // wholesale.
  UiState phone = gui::new_ui_state("relay", "");
  const auto switches = read_preview_switches([](std::string_view name) {
    return name == "QUONVEL_VIEW_PREVIEW" ? std::optional<std::string>("mobile") : std::nullopt;
  });
  apply_session_preview(phone, *switches, runtime().clock->steady_now());
  ui_ = std::move(phone);
  picture_frame("session_phone.png");
  for (const char* label : {"뒤로", "홈", "최근 앱", "글자 입력", "화면 캡처", "원격 설정"}) {
    EXPECT_TRUE(texts_.painted(label)) << label;
  }
  // The mobile preview clears the monitor list, so no Monitor button is painted.
  EXPECT_FALSE(texts_.painted("Monitor"));
  EXPECT_TRUE(window_present("qv_mobile_control_off"));
}

TEST_F(SessionGallery, FullscreenTabPinnedBarAndStrip) {
  reopen(1300, 800);
  ui_.fullscreen = true;
  picture_frame("session_fullscreen_tab.png");
  EXPECT_TRUE(window_present("qv_pin_handle"));
  // Unpinned, the floating bar stays hidden in fullscreen.
  EXPECT_FALSE(window_present("qv_top_float"));
  EXPECT_TRUE(probe(650, 4, gui::SURFACE, 2));  // the tab under the screen's top edge

  // The pointer on the tab reveals the strip.
  SDL_SetWindowInputFocus(host_->window());
  SDL_WarpMouseInWindow(host_->window(), 650, 8);
  // Twelve unsaved passes give the strip time to appear; two more are saved once it shows.
  picture_frame("", 12);
  EXPECT_TRUE(window_present("qv_pin_thumb_strip")) << "the strip needs the pointer on the tab";
  picture_frame("session_fullscreen_strip.png", 2);

  ui_.top_bar_pinned = true;
  ui_.gaming_mode = true;
  ui_.stats_fps = 24;
  ui_.stats_decode_ms = 4.2f;
  // The pointer leaves the tab, so the bar seen next comes from the pin alone.
  SDL_WarpMouseInWindow(host_->window(), 650, 600);
  picture_frame("session_fullscreen_pinned.png", 12);
  EXPECT_TRUE(window_present("qv_top_float"));
  EXPECT_TRUE(probe(1300 - 240, 4, gui::SURFACE));
  EXPECT_TRUE(probe(1300 - 97 + 5, 22, gui::RED));
  EXPECT_TRUE(texts_.painted("24fps"));
}

TEST_F(SessionGallery, BridgeEndDialogAndNotices) {
  reopen(1300, 800);
  picture_frame("");
  // Switches to the monitor at index 1, 0.6 of the way; the painted text names it monitor 2.
  ui_.switch_bridge = gui::SwitchBridge{1, 0.6f};
  picture_frame("session_bridge.png");
  EXPECT_TRUE(texts_.painted("모니터 2 전환 중…"));
  ui_.switch_bridge.reset();

  ui_.end_dialog_open = true;
  picture_frame("session_end_dialog.png");
  EXPECT_TRUE(window_present("연결 종료"));
  // The bar under the dialog's backdrop must read as SURFACE darkened by alpha 140.
  EXPECT_TRUE(probe(1300 - 240, 4, dimmed(gui::SURFACE, 140), 2));  // the bar under the backdrop
  ui_.end_dialog_open = false;

  struct Notice {
    const char* png;
    const char* window;
    void (*set)(UiState&, gui::Instant now);
  };
  for (const Notice& n :
       {Notice{"session_notice_gaming.png", "qv_gaming_capture",
               [](UiState&u, gui::Instant) { u.gaming_capture_notice = true; }},
        Notice{"session_notice_share.png", "qv_share_paused",
               [](UiState&u, gui::Instant) { u.share_paused = u.phone_locked = true; }},
        Notice{"session_notice_phone_control.png", "qv_mobile_control_off",
               [](UiState&u, gui::Instant) { u.phone_mode = u.phone_control_off = true; }},
        Notice{"session_notice_throttle.png", "qv_display_throttle",
               [](UiState&u, gui::Instant now) {
                 // A deadline 15 s ahead keeps the throttle notice up, unlike the badge-only case
                 // in the first test.
                 u.display_throttled = true;
                 u.throttle_fps = 2;
                 u.throttle_notice_until = now + 15s;
               }}}) {
    // Each notice starts from a copy of the state, which is restored afterwards, so no notice
    // carries into the next.
    UiState saved = ui_;
    n.set(ui_, runtime().clock->steady_now());
    picture_frame(n.png);
    EXPECT_TRUE(window_present(n.window)) << n.window;
    ui_ = std::move(saved);
  }
}

TEST_F(SessionGallery, XdotoolDoubleClickOnTheBarAndEnterOnTheEndDialog) {
  // Skipped rather than failed where the tool is not installed.
  if (!base::testing::tool_needed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The X window id lets xdotool address this window.
  const unsigned long wid = x_window_id();
  ASSERT_NE(wid, 0u);
  picture_frame("");
  const std::string w = std::to_string(wid);
  // Two clicks 150 ms apart on the bar at y 6 must end in a maximize request.
  const bool maximised = drive({"xdotool", "mousemove", "--window", w, "700", "6", "click",
                                "--repeat", "2", "--delay", "150", "1"},
                               [&] { return ui_.maximize_request; });
  EXPECT_TRUE(maximised);

  ui_.end_dialog_open = true;
  picture_frame("");
  // windowfocus --sync waits for the focus before Return goes down; the key is held 0.3 s before
  // it is released.
  const bool exit = drive({"xdotool", "windowfocus", "--sync", w, "keydown", "Return", "sleep",
                           "0.3", "keyup", "Return"},
                          [&] { return ui_.exit_request; });
  EXPECT_TRUE(exit);
}

}  // namespace
}  // namespace quonvel::viewer::screens
