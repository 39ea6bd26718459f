// The sign-in card, the PC list and the session screen drawn at the desktop's window scales
// (1, 1.5 and 2) on the real window, GL renderer and fonts under Xvfb. Each is saved as a PNG
// beside the test binary. At every scale the window, the renderer's surface and the text grow
// with the scale, and the UI map lists each control where it is drawn: its rectangle at 1 times
// the scale.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/console_screen.h"
#include "viewer/gpu/frame_math.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/session_preview.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {
namespace {

using client_core::DeviceEntry;

DeviceEntry listed_pc(std::string id, std::string alias, bool online) {
  DeviceEntry d;
  d.device_id = std::move(id);
  d.alias = std::move(alias);
  d.online = online;
  return d;
}

class ScaleGallery : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    // Room for the window at scale 2 (2200 x 1440).
    xvfb_ = std::make_unique<platform::testing::Xvfb>(2600, 1700);
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    gui::ui_map_keep_for_tests();
  }
  void TearDown() override {
    frame_host_.reset();
    GalleryTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void open(double scale) {
    frame_host_.reset();
    app_.reset();
    reopen_scaled(1100, 720, scale);
    ASSERT_TRUE(host_);
    app_ = std::make_unique<App>(clock_, AppConfig{"127.0.0.1", 9443, 9444});
    runtime().text_sink = &texts_;
    runtime().clock = &clock_;
    frame_host_ = console_frame_host(*host_);
  }
  void console_shot(const std::string& png) {
    for (int i = 0; i < 3; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) host_->process_event(e);
      texts_.clear();
      draw_console_screen(*app_, frame_host_.get());
    }
    save(png);
  }
  // The session overlay over a remote picture of grey bands, the picture below the top bar.
  void session_shot(const std::string& png) {
    gui::UiState ui = gui::new_ui_state("local", "");
    const auto switches = screens::read_preview_switches([](std::string_view name) {
      return name == "QUONVEL_VIEW_PREVIEW" ? std::optional<std::string>("connected")
                                            : std::nullopt;
    });
    screens::apply_session_preview(ui, *switches, runtime().clock->steady_now());
    ui.chat_open = false;
    const auto [sw, sh] = host_->renderer().configured_size();
    const std::uint32_t fw = 320, fh = 180;
    std::vector<std::uint8_t> nv12(gpu::nv12_size(fw, fh), 128);
    for (std::uint32_t y = 0; y < fh; ++y) {
      std::fill_n(nv12.begin() + y * fw, fw, static_cast<std::uint8_t>(70 + (y / 30) * 20));
    }
    // The bar is 44 points high: its pixels follow the scale, the picture's rectangle is in
    // pixels and the GUI's in points.
    const auto top = static_cast<std::uint32_t>(std::trunc(44 * scale_));
    const float s = static_cast<float>(scale_);
    ui.video_rect = gui::Rect{0, top / s, sw / s, sh / s};
    gpu::SessionFrameInputs in;
    in.geom = {0, top, sw, sh - top, 0, 0, 1, 1};
    in.frame_width = fw;
    in.frame_height = fh;
    in.frame_bytes = std::span<const std::uint8_t>(nv12);
    in.new_frame = true;
    for (int i = 0; i < 3; ++i) {
      texts_.clear();
      in.gui = gui_pass([&] { screens::draw_session_ui(ui); });
      host_->renderer().render_session_frame(in);
    }
    save(png);
  }
  // How many rows of the last frame, in the given column span, hold a pixel of `colour`.
  int rows_with(ImU32 colour, int x0, int x1) const {
    const auto size = host_->renderer().configured_size();
    int rows = 0;
    for (std::uint32_t y = 0; y < size[1]; ++y) {
      for (int x = std::max(x0, 0); x < std::min<int>(x1, size[0]); ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * size[0] + x) * 4;
        if (pixels_[i] == (colour & 0xff) && pixels_[i + 1] == ((colour >> 8) & 0xff) &&
            pixels_[i + 2] == ((colour >> 16) & 0xff)) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::unique_ptr<App> app_;
  std::unique_ptr<ConsoleFrameHost> frame_host_;
  gui::testing::TextRecorder texts_;
};

TEST_F(ScaleGallery, SignInListAndSessionAtEachScale) {
  std::map<double, std::vector<gui::UiMapEntry>> sign_in_maps;
  std::map<double, int> accent_rows;
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    open(scale);
    if (HasFatalFailure()) return;
    const std::string name = fmt::format("scale_{}", static_cast<int>(scale * 100));

    // The window and the renderer's surface are the logical size times the scale.
    int w = 0, h = 0;
    SDL_GetWindowSize(host_->window(), &w, &h);
    EXPECT_EQ(w, std::lround(1100 * scale));
    EXPECT_EQ(h, std::lround(720 * scale));
    const auto surface = host_->renderer().configured_size();
    EXPECT_EQ(surface[0], static_cast<std::uint32_t>(std::lround(1100 * scale)));
    EXPECT_EQ(surface[1], static_cast<std::uint32_t>(std::lround(720 * scale)));

    app_->login_id = "alice@example.com";
    console_shot(name + "_login.png");
    sign_in_maps[scale] = gui::ui_map_entries();
    // The sign-in button's accent fill grows with the scale.
    accent_rows[scale] = rows_with(gui::ACCENT, 0, w);
    // The GUI still lays out in the same points: its display is the logical size.
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 1100.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, static_cast<float>(scale));

    app_->login_id = "alice@example.com";
    app_->password_used = "pw";
    app_->login_info = LoginInfo{"홍길동", {2, 5}, std::nullopt, 7, 6};
    app_->own_device_id = "self";
    app_->screen = ScreenState::Console{};
    app_->devices = {listed_pc("self", "이 컴퓨터", true), listed_pc("idle", "거실 PC", true),
                     listed_pc("none", "창고 노트북", false)};
    console_shot(name + "_devices.png");
    EXPECT_TRUE(texts_.find("거실 PC"));

    session_shot(name + "_session.png");
  }

  // Every control of the sign-in card is listed where it is drawn: at 1 times the scale, within
  // the pixels rounding adds and 3 % for text: each size is baked at its own pixel size, and
  // glyph advances rounded there make a label a few pixels narrower or wider than scaled.
  const auto near = [](double got, double want) {
    return std::abs(got - want) <= 2 + 0.03 * std::abs(want);
  };
  const auto& base = sign_in_maps[1.0];
  ASSERT_FALSE(base.empty());
  for (double scale : {1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const auto& scaled = sign_in_maps[scale];
    ASSERT_EQ(scaled.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
      SCOPED_TRACE(base[i].name);
      EXPECT_EQ(scaled[i].name, base[i].name);
      EXPECT_PRED2(near, scaled[i].x, base[i].x * scale);
      EXPECT_PRED2(near, scaled[i].y, base[i].y * scale);
      EXPECT_PRED2(near, scaled[i].w, base[i].w * scale);
      EXPECT_PRED2(near, scaled[i].h, base[i].h * scale);
    }
    EXPECT_PRED2(near, accent_rows[scale], accent_rows[1.0] * scale);
  }
}

}  // namespace
}  // namespace quonvel::viewer::app
