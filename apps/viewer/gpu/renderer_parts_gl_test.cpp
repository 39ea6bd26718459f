// Frames drawn and shown in part must look exactly like the same frames drawn whole: the window's
// pixels (read back from what it shows) are compared after every frame of a sequence.

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "viewer/gpu/renderer.h"
#include "viewer/gpu/testing/gl_fixture.h"
#include "viewer/gpu/testing/shown_pixels.h"

namespace quonvel::viewer::gpu {
namespace {

using GuiScene = std::function<void()>;

// A session toolbar with a clock, a panel and, when `overlay`, a translucent window over them.
GuiScene session_ui(std::string clock, float panel_x = 40, bool overlay = false) {
  return [=] {
    ImDrawList& dl = *ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    dl.AddRectFilled(ImVec2(0, 0), ImVec2(size.x, 30), IM_COL32(30, 30, 40, 230));
    dl.AddText(ImVec2(10, 8), IM_COL32_WHITE, "Session");
    dl.AddText(ImVec2(size.x - 60, 8), IM_COL32_WHITE, clock.c_str());
    dl.AddRectFilled(ImVec2(panel_x, 60), ImVec2(panel_x + 80, 140), IM_COL32(200, 40, 40, 160));
    dl.AddCircleFilled(ImVec2(panel_x + 40, 100), 30, IM_COL32(40, 200, 40, 120));
    if (overlay) {
      ImGui::SetNextWindowPos(ImVec2(60, 50));
      ImGui::SetNextWindowSize(ImVec2(180, 120));
      ImGui::SetNextWindowBgAlpha(0.6f);
      ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
      ImGui::Text("elapsed %s", clock.c_str());
      ImGui::End();
    }
  };
}

class RendererPartsTest : public ::testing::Test {
 protected:
  void open(int w, int h) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    win_ = std::make_unique<testing::GlTestWindow>(w, h);
    ASSERT_TRUE(win_->ok()) << win_->error();
    auto r = Renderer::create(win_->window(),
                              {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}, {});
    ASSERT_TRUE(r) << r.error();
    renderer_ = std::move(*r);
    // The software rasteriser under Xvfb copies from the back buffer.
    ASSERT_TRUE(renderer_->shows_parts());
  }
  void TearDown() override {
    renderer_.reset();
    win_.reset();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  }

  ImDrawData* pass(const GuiScene& scene) {
    ImGuiIO& io = ImGui::GetIO();
    const auto [w, h] = renderer_->configured_size();
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    io.DeltaTime = 1.0f / 60;
    renderer_->begin_gui_frame();
    ImGui::NewFrame();
    scene();
    ImGui::Render();
    return ImGui::GetDrawData();
  }

  // Draws a frame the renderer's way, then the same frame whole, and expects the window to
  // have shown the same pixels both times. Returns the area the first drawing covered (its
  // parts in parts_).
  PixelRect expect_exact(const char* step, const std::function<void()>& draw) {
    draw();
    const PixelRect area = renderer_->last_drawn_area();
    parts_ = renderer_->last_drawn_parts();
    const std::vector<std::uint8_t> shown = testing::shown_pixels(win_->window());
    renderer_->redraw_whole();
    draw();
    const std::vector<std::uint8_t> whole = testing::shown_pixels(win_->window());
    // A read that failed (all of one colour) would compare equal to another.
    EXPECT_TRUE(testing::shows_a_picture(whole)) << step;
    EXPECT_EQ(shown.size(), whole.size()) << step;
    const auto w = renderer_->configured_size()[0];
    for (std::size_t i = 0; i < std::min(shown.size(), whole.size()); ++i) {
      if (shown[i] != whole[i]) {
        ADD_FAILURE() << step << ": pixel (" << (i / 4) % w << ", " << (i / 4) / w
                      << ") differs from a whole repaint";
        break;
      }
    }
    return area;
  }
  PixelRect gui_frame(const char* step, const GuiScene& scene) {
    ImDrawData* d = pass(scene);
    return expect_exact(step, [&] { renderer_->render_gui_only_frame(d); });
  }
  bool whole(const PixelRect& a) const {
    const auto [w, h] = renderer_->configured_size();
    return a == PixelRect{0, 0, static_cast<int>(w), static_cast<int>(h)};
  }
  static int pixels(const PixelRect& a) { return (a.x1 - a.x0) * (a.y1 - a.y0); }

  std::unique_ptr<testing::GlTestWindow> win_;
  std::unique_ptr<Renderer> renderer_;
  std::vector<PixelRect> parts_;  // the parts expect_exact's first drawing drew
};

TEST_F(RendererPartsTest, GuiFramesDrawnInPartEqualWholeRepaints) {
  open(320, 200);
  EXPECT_TRUE(whole(gui_frame("first", session_ui("00:00"))));
  const PixelRect tick = gui_frame("clock ticks", session_ui("00:01"));
  EXPECT_FALSE(tick.empty());
  EXPECT_LT(pixels(tick), 320 * 200 / 50) << "a clock tick redraws a small part";
  EXPECT_TRUE(gui_frame("nothing changes", session_ui("00:01")).empty());
  gui_frame("clock ticks again", session_ui("00:02"));
  // Not only the small area: the panel's old and new places are drawn.
  const PixelRect moved = gui_frame("panel moves", session_ui("00:02", 180));
  EXPECT_LE(moved.x0, 40);
  EXPECT_GE(moved.x1, 260);
  const PixelRect opened = gui_frame("overlay opens", session_ui("00:03", 180, true));
  EXPECT_LE(opened.x0, 60);
  EXPECT_GE(opened.y1, 170);
  gui_frame("clock ticks under the overlay", session_ui("00:04", 180, true));
  gui_frame("overlay closes", session_ui("00:04", 180, false));

  SDL_SetWindowSize(win_->window(), 360, 240);
  renderer_->resize_surface(360, 240);
  EXPECT_TRUE(whole(gui_frame("resized", session_ui("00:05"))));
  const PixelRect after = gui_frame("clock ticks after the resize", session_ui("00:06"));
  EXPECT_FALSE(whole(after));
  EXPECT_FALSE(after.empty());
}

// The software rasteriser's part clear is built on request, not with the renderer (the first
// card does not wait for it), and building it leaves the frame in the back buffer as it was,
// so the next frame drawn in part still equals a whole repaint.
TEST_F(RendererPartsTest, ThePartClearIsBuiltOnRequestAndLeavesTheFrameWhole) {
  open(320, 200);
  EXPECT_TRUE(renderer_->part_clear_cold());
  EXPECT_TRUE(whole(gui_frame("first", session_ui("00:00"))));
  const std::vector<std::uint8_t> back = renderer_->read_pixels();
  renderer_->warm_part_clear();
  EXPECT_FALSE(renderer_->part_clear_cold());
  const std::vector<std::uint8_t> after = renderer_->read_pixels();
  ASSERT_EQ(after.size(), back.size());
  for (std::size_t i = 0; i < back.size(); i += 4) {
    if (std::memcmp(&back[i], &after[i], 4) != 0) {
      const auto w = renderer_->configured_size()[0];
      ADD_FAILURE() << "pixel (" << (i / 4) % w << ", " << (i / 4) / w
                    << ") of the back buffer changed";
      break;
    }
  }
  const PixelRect tick = gui_frame("clock ticks", session_ui("00:01"));
  EXPECT_FALSE(tick.empty());
  EXPECT_FALSE(whole(tick));
}

// Over the remote picture: a frame without a new picture redraws only the changed part of its
// GUI, and anything else that changes (the pointer, a new picture, the blur) redraws the whole.
TEST_F(RendererPartsTest, SessionFramesDrawnInPartEqualWholeRepaints) {
  open(320, 200);
  const std::uint32_t fw = 320, fh = 180;
  std::vector<std::uint8_t> picture(nv12_size(fw, fh));
  for (std::size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  }
  SessionFrameInputs in;
  in.geom = {0, 20, 320, 180, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  in.frame_bytes = std::span<const std::uint8_t>(picture);
  auto frame = [&](const char* step, const GuiScene& scene, bool new_picture) {
    in.gui = pass(scene);
    in.new_frame = new_picture;
    return expect_exact(step, [&] { renderer_->render_session_frame(in); });
  };
  EXPECT_TRUE(whole(frame("first picture", session_ui("00:00"), true)));
  // The GUI of a frame with a new picture is not kept: the next frame is drawn whole.
  EXPECT_TRUE(whole(frame("no new picture", session_ui("00:00"), false)));
  const PixelRect tick = frame("clock ticks", session_ui("00:01"), false);
  EXPECT_FALSE(whole(tick));
  EXPECT_FALSE(tick.empty());
  frame("clock ticks again", session_ui("00:02"), false);
  EXPECT_TRUE(whole(frame("a new picture", session_ui("00:02"), true)));
  in.blur = true;
  EXPECT_TRUE(whole(frame("blurred", session_ui("00:03"), false)));
  frame("blurred, clock ticks", session_ui("00:04"), false);
  in.blur = false;
  in.geom = {10, 30, 300, 160, 0, 0, 1, 1};
  EXPECT_TRUE(whole(frame("the picture moves", session_ui("00:04"), false)));
  frame("overlay opens over the picture", session_ui("00:05", 40, true), false);
}

// A toolbar with a clock, a backdrop dimming everything and, over it, a window painted opaque
// in `body` (a modal window over the dimmed picture).
GuiScene modal_ui(std::string clock, PixelRect body) {
  return [=] {
    ImDrawList& dl = *ImGui::GetForegroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    dl.AddRectFilled(ImVec2(0, 0), ImVec2(size.x, 20), IM_COL32(30, 30, 40, 255));
    dl.AddText(ImVec2(size.x - 60, 4), IM_COL32_WHITE, clock.c_str());
    dl.AddRectFilled(ImVec2(0, 0), size, IM_COL32(0, 0, 0, 150));
    const ImVec2 lo(static_cast<float>(body.x0), static_cast<float>(body.y0));
    const ImVec2 hi(static_cast<float>(body.x1), static_cast<float>(body.y1));
    dl.AddRectFilled(lo, hi, IM_COL32(21, 24, 30, 255));
    dl.AddText(ImVec2(lo.x + 8, lo.y + 8), IM_COL32_WHITE, "files");
  };
}

// New pictures under a part the GUI paints opaque are drawn and shown only around that part
// (and where the GUI changed), and what the window shows equals a whole repaint each time.
TEST_F(RendererPartsTest, NewPicturesUnderAnOpaqueWindowAreDrawnAroundIt) {
  open(320, 200);
  const std::uint32_t fw = 320, fh = 180;
  std::vector<std::uint8_t> pictures[2];
  for (int k = 0; k < 2; ++k) {
    pictures[k].resize(nv12_size(fw, fh));
    for (std::size_t i = 0; i < pictures[k].size(); ++i) {
      pictures[k][i] = static_cast<std::uint8_t>((i * (7 + 4 * k)) ^ (i >> 9));
    }
  }
  const PixelRect body{60, 50, 260, 170};
  SessionFrameInputs in;
  in.geom = {0, 20, 320, 180, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  int n = 0;
  auto frame = [&](const char* step, const GuiScene& scene, std::optional<PixelRect> covered) {
    in.gui = pass(scene);
    in.covered = covered;
    in.new_frame = true;
    in.frame_bytes = std::span<const std::uint8_t>(pictures[n++ % 2]);
    return expect_exact(step, [&] { renderer_->render_session_frame(in); });
  };
  auto meets = [](const PixelRect& a, const PixelRect& b) { return !intersect(a, b).empty(); };
  EXPECT_TRUE(whole(frame("first picture", modal_ui("00:00", body), body)));
  // The next one is drawn around the window: four bands, none of them inside it.
  EXPECT_FALSE(whole(frame("a new picture", modal_ui("00:00", body), body)));
  EXPECT_EQ(parts_.size(), 4u);
  for (const PixelRect& b : parts_) EXPECT_FALSE(meets(b, body));
  // With the clock's change too.
  frame("a new picture, the clock ticks", modal_ui("00:01", body), body);
  EXPECT_EQ(parts_.size(), 5u);
  for (const PixelRect& p : parts_) EXPECT_FALSE(meets(p, body));
  // The window moves: the GUI's change covers its old and new places.
  const PixelRect moved{40, 40, 240, 160};
  frame("the window moves", modal_ui("00:01", moved), moved);
  // A window over the whole picture: a new picture changes nothing shown.
  const PixelRect all{0, 0, 320, 200};
  frame("the window covers the picture", modal_ui("00:01", all), all);
  EXPECT_TRUE(frame("a new picture under it", modal_ui("00:01", all), all).empty());
  // Nothing covered: every new picture is drawn whole.
  frame("the window closes", session_ui("00:01"), std::nullopt);
  EXPECT_TRUE(whole(frame("a new picture, nothing over it", session_ui("00:01"), std::nullopt)));
}

// The window may lose what it shows when it is exposed: the next frame is drawn whole.
TEST_F(RendererPartsTest, AnExposedWindowIsDrawnWhole) {
  open(200, 120);
  renderer_->render_gui_only_frame(pass(session_ui("00:00")));
  renderer_->render_gui_only_frame(pass(session_ui("00:01")));
  ASSERT_FALSE(whole(renderer_->last_drawn_area()));
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  e.window.windowID = SDL_GetWindowID(win_->window());
  SDL_PushEvent(&e);
  renderer_->render_gui_only_frame(pass(session_ui("00:01")));
  EXPECT_TRUE(whole(renderer_->last_drawn_area()));
}

// Showing a frame, whole or in part, waits for the server once: the copy of the back buffer (an
// image) and one request the server answers. The driver's copy waits for that answer itself;
// every further round trip is one more wake-up of the program, once a second on the session
// screen's clock alone.
TEST_F(RendererPartsTest, AFrameShownWaitsForTheServerOnce) {
  open(320, 200);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(win_->window(), &info));
  Display* display = info.info.x11.display;
  renderer_->render_gui_only_frame(pass(session_ui("00:00")));  // the driver takes the size
  const struct {
    const char* step;
    GuiScene scene;
    bool whole;
  } frames[] = {{"clock ticks", session_ui("00:01"), false},
                {"panel moves", session_ui("00:01", 180), false},
                {"drawn whole", session_ui("00:02", 180), true}};
  for (const auto& f : frames) {
    ImDrawData* d = pass(f.scene);
    if (f.whole) renderer_->redraw_whole();
    const unsigned long before = NextRequest(display);
    renderer_->render_gui_only_frame(d);
    EXPECT_EQ(whole(renderer_->last_drawn_area()), f.whole) << f.step;
    EXPECT_LE(NextRequest(display) - before, 2u) << f.step << ": more than the image and a sync";
    EXPECT_EQ(LastKnownRequestProcessed(display), NextRequest(display) - 1)
        << f.step << ": the server has not answered the copy";
  }
}

// The window shrinks on the server after the program last read its size: the driver takes the
// smaller size at the swap that precedes the frame, and the server refuses to copy the whole
// frame. The program goes on (Xlib's default would end it), and once it knows the size the
// frame is drawn whole again.
TEST_F(RendererPartsTest, AWindowThatShrankUnseenIsDrawnWholeOnceItsSizeIsKnown) {
  open(320, 200);
  renderer_->render_gui_only_frame(pass(session_ui("00:00")));
  SDL_SetWindowSize(win_->window(), 360, 240);  // SDL takes this size at once
  renderer_->resize_surface(360, 240);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(win_->window(), &info));
  XResizeWindow(info.info.x11.display, info.info.x11.window, 300, 180);
  XSync(info.info.x11.display, False);
  renderer_->render_gui_only_frame(pass(session_ui("00:01")));
  // The program learns the size from the server's notice.
  for (int i = 0; i < 50; ++i) {
    SDL_PumpEvents();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(win_->window(), &w, &h);
    if (w == 300 && h == 180) break;
    SDL_Delay(20);
  }
  renderer_->resize_surface(300, 180);
  EXPECT_TRUE(whole(gui_frame("size known", session_ui("00:02"))));
  EXPECT_FALSE(whole(gui_frame("clock ticks", session_ui("00:03"))));
}

}  // namespace
}  // namespace quonvel::viewer::gpu
