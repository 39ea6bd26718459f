// The widget gallery: the real window, GL renderer and fonts on a private X server. Each frame
// is saved as a PNG next to the test binary, and colour probes inside the widgets compare the
// picture with the palette.

#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/testing/xvfb.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/host.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/toast.h"
#include "viewer/gui/widgets.h"

namespace quonvel::viewer::gui {
namespace {

void save_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), w * 4, nullptr);
}

class Gallery : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<platform::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    HostOptions options;
    options.window.hidden = false;
    options.exit_on_failure = false;
    auto host = GuiHost::create(std::move(options));
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    host_->renderer().set_present_hook([this] { pixels_ = host_->renderer().read_pixels(); });
  }
  void TearDown() override {
    host_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Runs one pass of `body` on the full-screen host window and returns its draw data.
  ImDrawData* gui_pass(const std::function<void()>& body) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_->process_event(e);
    host_->begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    runtime().layers.add_current(LayerOrder::Background);
    body();
    ImGui::End();
    return host_->end_frame();
  }

  void frame(const std::function<void()>& body, const char* png_name) {
    // Two passes: ImGui lays new windows out in the first.
    for (int i = 0; i < 2; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) host_->process_event(e);
      host_->begin_frame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(PANEL_BG));
      ImGui::Begin("##screen", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
      ImGui::PopStyleColor();
      runtime().layers.add_current(LayerOrder::Background);
      body();
      ImGui::End();
      draw_window_border();
      host_->renderer().render_gui_only_frame(host_->end_frame());
    }
    const auto size = host_->renderer().configured_size();
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    save_png((dir / png_name).string(), size[0], size[1], pixels_);
  }

  ::testing::AssertionResult probe(float x, float y, ImU32 want, int tol = 1) {
    const auto w = host_->renderer().configured_size()[0];
    const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
    const int got[3] = {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    const int exp[3] = {static_cast<int>(want & 0xff), static_cast<int>((want >> 8) & 0xff),
                        static_cast<int>((want >> 16) & 0xff)};
    for (int c = 0; c < 3; ++c) {
      if (std::abs(got[c] - exp[c]) > tol) {
        return ::testing::AssertionFailure()
               << "at (" << x << "," << y << ") got (" << got[0] << "," << got[1] << "," << got[2]
               << ") want (" << exp[0] << "," << exp[1] << "," << exp[2] << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<platform::testing::Xvfb> xvfb_;
  std::unique_ptr<GuiHost> host_;
  std::vector<std::uint8_t> pixels_;
};

TEST_F(Gallery, WidgetsShowThePalette) {
  ImVec2 button, on, off, chip;
  bool on_flag = true, off_flag = false;
  std::string id = "operator", code;
  frame(
      [&] {
        ImGui::SetCursorScreenPos(ImVec2(40, 40));
        button = ImGui::GetCursorScreenPos();
        primary_button("로그인", 240);
        on = ImGui::GetCursorScreenPos();
        check_box("on", on_flag);
        off = ImGui::GetCursorScreenPos();
        check_box("off", off_flag);
        chip = ImGui::GetCursorScreenPos();
        choice_chip("채널 1", 120, true);
        choice_chip("채널 2", 120, false);
        labeled_text_field("아이디", id, false, 300);
        hint_text_field("##code", code, 200, "인증 코드 6자리", true, 6);
        window_button(WindowButton::Close);
        paint_logo(40);
        section_heading("⚠️ 경고: 화면 공유가 일시 중지되었습니다");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int k = 0; k < 10; ++k) paint_tool_glyph(dl, 420 + k * 30, 60, k, TEXT);
        paint_file_glyph(dl, 420, 110, 20);
        paint_folder_glyph(dl, 450, 110);
        paint_monitor_thumb(dl, nullptr, ImVec2(420, 140), ImVec2(620, 252));
      },
      "gallery.png");
  // Primary button: accent fill away from its text.
  EXPECT_TRUE(probe(button.x + 10, button.y + 23, ACCENT));
  // Switch on: accent track and the knob 12 in from the right; off: field track, knob left.
  EXPECT_TRUE(probe(on.x + 8, on.y + 12, ACCENT));
  EXPECT_TRUE(probe(on.x + 32, on.y + 12, TEXT));
  EXPECT_TRUE(probe(off.x + 34, off.y + 12, FIELD));
  EXPECT_TRUE(probe(off.x + 12, off.y + 12, TEXT));
  EXPECT_TRUE(probe(chip.x + 6, chip.y + 17, ACCENT));
  // The window border on the outermost pixels, the panel fill inside.
  EXPECT_TRUE(probe(600, 0, BORDER, 3));
  EXPECT_TRUE(probe(0, 500, BORDER, 3));
  EXPECT_TRUE(probe(900, 600, PANEL_BG));
  // Hangul and the warning sign were baked: the atlas holds their glyphs.
  ImFont* font = runtime().fonts.font(13.5f);
  EXPECT_NE(font->FindGlyphNoFallback(0xD55C), nullptr);  // 한
  EXPECT_NE(font->FindGlyphNoFallback(0x26A0), nullptr);  // ⚠
  // The window manager's drags are reachable for the real window.
  EXPECT_TRUE(window_ops_for(host_->window()));
}

TEST_F(Gallery, ScrimDarkensThePanelBelow) {
  frame(
      [&] {
        if (begin_area("panel", ImVec2(100, 100), LayerOrder::Middle, true, ImVec2(0, 0),
                       ImVec2(300, 200))) {
          ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(100, 100), ImVec2(400, 300), CARD);
          ImGui::Dummy(ImVec2(300, 200));
        }
        end_area();
        draw_scrim("qv_modal_scrim", 140);
      },
      "gallery_scrim.png");
  // Black at alpha 140 over the card: each channel times (255 - 140) / 255.
  const auto dim = [](ImU32 c) {
    auto ch = [&](int s) {
      return static_cast<std::uint8_t>(((c >> s) & 0xff) * 115 / 255.0 + 0.5);
    };
    return rgba(ch(0), ch(8), ch(16));
  };
  EXPECT_TRUE(probe(250, 200, dim(CARD), 2));
  EXPECT_TRUE(probe(700, 500, dim(PANEL_BG), 2));
}

TEST_F(Gallery, SessionFrameDrawsTheGuiOverThePicture) {
  const std::uint32_t fw = 64, fh = 32;
  std::vector<std::uint8_t> grey(gpu::nv12_size(fw, fh), 128);
  std::fill_n(grey.begin(), fw * fh, 200);
  const auto [sw, sh] = host_->renderer().configured_size();
  gpu::SessionFrameInputs in;
  in.geom = {0, 44, sw, sh - 44, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  in.frame_bytes = std::span<const std::uint8_t>(grey);
  in.new_frame = true;
  auto body = [] {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    primary_button("종료", 160);
  };
  for (int i = 0; i < 2; ++i) {
    in.gui = gui_pass(body);
    host_->renderer().render_session_frame(in);
  }
  const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  save_png((dir / "gallery_session.png").string(), sw, sh, pixels_);
  EXPECT_TRUE(probe(110, 123, ACCENT));
  EXPECT_TRUE(probe(600, 400, rgba(200, 200, 200), 2));  // the picture (neutral chroma)
  EXPECT_TRUE(probe(600, 20, BLACK));                    // above the video rectangle
}

TEST_F(Gallery, WindowResizeReachesTheRenderer) {
  SDL_SetWindowSize(host_->window(), 1300, 800);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (host_->renderer().configured_size()[0] != 1300 &&
         std::chrono::steady_clock::now() < until) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_->process_event(e);
    SDL_Delay(10);
  }
  EXPECT_EQ(host_->renderer().configured_size(), (std::array<std::uint32_t, 2>{1300, 800}));
}

}  // namespace
}  // namespace quonvel::viewer::gui
