// The widget gallery: the real window, GL renderer and fonts on a private X server. Each frame
// is saved as a PNG next to the test binary, and colour probes inside the widgets compare the
// picture with the palette.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>

#include "viewer/gui/chrome.h"
#include "viewer/gui/host.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/toast.h"
#include "viewer/gui/widgets.h"

namespace quonvel::viewer::gui {
namespace {

class Gallery : public testing::GalleryTest {
 protected:
  // The host window's pass with an overlay window spanning the screen.
  ImDrawData* overlay_pass(const std::function<void()>& body) {
    return gui_pass([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##overlay", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                       ImGuiWindowFlags_NoBringToFrontOnFocus);
      runtime().layers.add_current(LayerOrder::Background);
      body();
      ImGui::End();
    });
  }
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

// Glyphs take the text's colour where they are solid and leave the panel showing where they
// are empty: the atlas's one-byte texels are read as white with that alpha.
TEST_F(Gallery, TextTakesItsColourOnlyWhereTheGlyphIs) {
  ImFont* font = runtime().fonts.font(16.0f);
  const ImVec2 at(60, 60);
  frame([&] { ImGui::GetWindowDrawList()->AddText(font, 16.0f, at, TEXT, "■□"); },
        "gallery_text.png");
  const ImFontGlyph* solid = font->FindGlyphNoFallback(0x25A0);
  const ImFontGlyph* hollow = font->FindGlyphNoFallback(0x25A1);
  ASSERT_NE(solid, nullptr);
  ASSERT_NE(hollow, nullptr);
  const auto centre = [&](const ImFontGlyph* g, float x) {
    return ImVec2(x + (g->X0 + g->X1) / 2, at.y + (g->Y0 + g->Y1) / 2);
  };
  const ImVec2 in = centre(solid, at.x);
  const ImVec2 hole = centre(hollow, at.x + solid->AdvanceX);
  EXPECT_TRUE(probe(in.x, in.y, TEXT, 2));
  EXPECT_TRUE(probe(hole.x, hole.y, PANEL_BG, 2));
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
    in.gui = overlay_pass(body);
    host_->renderer().render_session_frame(in);
  }
  save("gallery_session.png");
  EXPECT_TRUE(probe(110, 123, ACCENT));
  EXPECT_TRUE(probe(600, 400, rgba(200, 200, 200), 2));  // the picture (neutral chroma)
  EXPECT_TRUE(probe(600, 20, BLACK));                    // above the video rectangle
}

// A text field that holds the keyboard right after a key asks for no later pass: its caret
// stays on, so a card that waits for events draws nothing while the user does nothing.
TEST_F(Gallery, AFocusedFieldAsksForNoPassAfterAKey) {
  char code[16] = "";
  auto field = [&] {
    if (ImGui::GetActiveID() == 0) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##code", code, sizeof code);
  };
  frame(field, "", true, 3);
  SDL_Event key{};
  key.type = SDL_TEXTINPUT;
  key.text.windowID = SDL_GetWindowID(host_->window());
  std::snprintf(key.text.text, sizeof key.text.text, "3");
  host_->process_event(key);
  frame(field, "", true, 3);
  ASSERT_STREQ(code, "3");
  (void)runtime().repaint.take();
  frame(field, "", true, 1);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_EQ(runtime().repaint.take(), std::nullopt);
}

TEST_F(Gallery, WindowResizeReachesTheRenderer) {
  resize(1300, 800);
  EXPECT_EQ(host_->renderer().configured_size(), (std::array<std::uint32_t, 2>{1300, 800}));
}

}  // namespace
}  // namespace quonvel::viewer::gui
