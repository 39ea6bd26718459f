#include "viewer/gpu/draw_damage.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quonvel::viewer::gpu {
namespace {

// An ImGui context with the built-in font: each pass draws a scene and keeps its triangles.
class DrawDamageTest : public ::testing::Test {
 protected:
  DrawDamageTest() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
  }
  ~DrawDamageTest() override { ImGui::DestroyContext(); }

  // Runs one pass of `scene` and returns its draw data (valid until the next pass).
  ImDrawData* pass(const std::function<void(ImDrawList&)>& scene) {
    ImGui::NewFrame();
    scene(*ImGui::GetBackgroundDrawList());
    ImGui::Render();
    return ImGui::GetDrawData();
  }
  GuiTriangles capture(const std::function<void(ImDrawList&)>& scene) {
    GuiTriangles t;
    EXPECT_TRUE(t.capture(pass(scene)));
    return t;
  }
};

// A toolbar with a clock, a panel drawn after it and text after that: the clock's text is
// given, and the panel's place.
std::function<void(ImDrawList&)> toolbar_with_clock(std::string clock, float panel_x = 40) {
  return [clock, panel_x](ImDrawList& dl) {
    dl.AddRectFilled(ImVec2(0, 0), ImVec2(400, 30), IM_COL32(30, 30, 40, 255));
    dl.AddText(ImVec2(10, 8), IM_COL32_WHITE, "Session");
    dl.AddText(ImVec2(300, 8), IM_COL32_WHITE, clock.c_str());
    dl.AddRectFilled(ImVec2(panel_x, 60), ImVec2(panel_x + 100, 160), IM_COL32(80, 0, 0, 200));
    dl.AddText(ImVec2(10, 200), IM_COL32(200, 200, 0, 255), "after the clock");
  };
}

bool holds(const PixelRect& outer, const PixelRect& inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 &&
         outer.y1 >= inner.y1;
}

TEST_F(DrawDamageTest, ChangedAreaHoldsWhatChangedAndLittleElse) {
  struct Case {
    const char* name;
    std::function<void(ImDrawList&)> before, after;
    PixelRect must_hold;    // pixels that changed
    PixelRect must_fit_in;  // the area may be no larger
  };
  // The built-in font's glyphs are 7 pixels apart; their ink lies in rows 10 to 20 here.
  const PixelRect clock{301, 11, 334, 19};
  const Case cases[] = {
      {"same frame", toolbar_with_clock("00:09"), toolbar_with_clock("00:09"), {}, {}},
      {"clock digits",
       toolbar_with_clock("00:09"),
       toolbar_with_clock("00:10"),
       {322, 11, 334, 19},
       {316, 6, 340, 24}},
      // More glyphs shift every later vertex and index; later triangles still match.
      {"clock grows",
       toolbar_with_clock("9:59"),
       toolbar_with_clock("10:00"),
       clock,
       {296, 4, 344, 26}},
      {"clock shrinks",
       toolbar_with_clock("10:00"),
       toolbar_with_clock("9:59"),
       clock,
       {296, 4, 344, 26}},
      // The panel's old and new places both change.
      {"panel moves",
       toolbar_with_clock("00:09", 40),
       toolbar_with_clock("00:09", 200),
       {40, 60, 300, 160},
       {38, 58, 302, 162}},
      {"overlay opens",
       toolbar_with_clock("00:09"),
       [](ImDrawList& dl) {
         toolbar_with_clock("00:09")(dl);
         dl.AddRectFilled(ImVec2(100, 100), ImVec2(300, 250), IM_COL32(0, 0, 0, 128));
       },
       {100, 100, 300, 250},
       {98, 98, 302, 252}},
  };
  for (const Case& c : cases) {
    const GuiTriangles before = capture(c.before);
    const GuiTriangles after = capture(c.after);
    const auto area = changed_area(before, after);
    ASSERT_TRUE(area.has_value()) << c.name;
    if (c.must_hold.empty()) {
      EXPECT_TRUE(area->empty()) << c.name;
      continue;
    }
    EXPECT_TRUE(holds(*area, c.must_hold))
        << c.name << ": " << area->x0 << "," << area->y0 << " " << area->x1 << "," << area->y1;
    EXPECT_TRUE(holds(c.must_fit_in, *area))
        << c.name << ": " << area->x0 << "," << area->y0 << " " << area->x1 << "," << area->y1;
  }
}

// The same triangles under another clip rectangle show other pixels: both clips count.
TEST_F(DrawDamageTest, AClipChangeIsAChange) {
  auto clipped = [](float right) {
    return [right](ImDrawList& dl) {
      dl.PushClipRect(ImVec2(0, 0), ImVec2(right, 300));
      dl.AddRectFilled(ImVec2(0, 0), ImVec2(400, 100), IM_COL32_WHITE);
      dl.PopClipRect();
    };
  };
  const auto area = changed_area(capture(clipped(100)), capture(clipped(200)));
  ASSERT_TRUE(area.has_value());
  EXPECT_TRUE(holds(*area, {0, 0, 200, 100}));
}

TEST_F(DrawDamageTest, FramesThatCannotBeComparedGiveNoArea) {
  const GuiTriangles plain = capture(toolbar_with_clock("00:09"));
  ImDrawData* d = pass(toolbar_with_clock("00:09"));
  d->FramebufferScale = ImVec2(2, 2);
  GuiTriangles scaled;
  EXPECT_FALSE(scaled.capture(d));
  EXPECT_FALSE(changed_area(plain, scaled).has_value());
  EXPECT_FALSE(changed_area(scaled, plain).has_value());

  GuiTriangles with_callback;
  EXPECT_FALSE(with_callback.capture(pass([](ImDrawList& dl) {
    dl.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  })));
  EXPECT_FALSE(changed_area(plain, with_callback).has_value());

  // No GUI at all compares with a frame that has one.
  GuiTriangles none;
  EXPECT_TRUE(none.capture(nullptr));
  const auto area = changed_area(none, plain);
  ASSERT_TRUE(area.has_value());
  EXPECT_TRUE(holds(*area, {0, 0, 400, 30}));
}

// Cut to an area, each command's scissor (as the GL backend computes it) is its own clip
// within the area, and the clip rectangles come back afterwards.
TEST_F(DrawDamageTest, ClippingToAnAreaCutsEveryCommandAndPutsItBack) {
  ImDrawData* d = pass([](ImDrawList& dl) {
    dl.PushClipRect(ImVec2(10.5f, 20.7f), ImVec2(200.2f, 150.9f));
    dl.AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32_WHITE);
    dl.PopClipRect();
    dl.PushClipRect(ImVec2(300, 200), ImVec2(400, 300));
    dl.AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32_BLACK);
    dl.PopClipRect();
  });
  std::vector<ImVec4> original;
  for (const ImDrawCmd& c : d->CmdLists[0]->CmdBuffer) original.push_back(c.ClipRect);
  ASSERT_GE(original.size(), 2u);
  {
    ScopedClipToArea cut(d, {100, 100, 250, 250});
    const ImVec4 first = d->CmdLists[0]->CmdBuffer[0].ClipRect;
    // The backend scissors the first command to x [10, 199), rows [21, 151) from the top
    // (its float arithmetic truncates); within the area that is [100, 199) x [100, 151).
    EXPECT_EQ(first.x, 100);
    EXPECT_EQ(first.y, 100);
    EXPECT_EQ(first.z, 199);
    EXPECT_EQ(first.w, 151);
    // The second lies outside the area: a clip the backend skips.
    const ImVec4 second = d->CmdLists[0]->CmdBuffer[1].ClipRect;
    EXPECT_TRUE(second.z <= second.x || second.w <= second.y);
  }
  for (std::size_t i = 0; i < original.size(); ++i) {
    const ImVec4 c = d->CmdLists[0]->CmdBuffer[static_cast<int>(i)].ClipRect;
    EXPECT_EQ(c.x, original[i].x);
    EXPECT_EQ(c.w, original[i].w);
  }
}

}  // namespace
}  // namespace quonvel::viewer::gpu

namespace quonvel::viewer::gpu {
namespace {

// The bands around a hole cover every pixel of the rectangle outside the hole exactly once, and
// none inside it.
TEST(PixelRectOutside, BandsCoverWhatTheHoleLeavesExactlyOnce) {
  const PixelRect a{0, 20, 320, 200};
  const struct {
    const char* what;
    PixelRect hole;
    std::size_t bands;
  } cases[] = {
      {"inside", {60, 50, 260, 170}, 4},
      {"touching the top", {60, 20, 260, 170}, 3},
      {"across the width", {0, 50, 320, 170}, 2},
      {"over a corner", {-10, 0, 100, 90}, 2},
      {"apart", {400, 0, 500, 10}, 1},
      {"over everything", {-1, 0, 400, 300}, 0},
      {"empty", {50, 50, 50, 90}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PixelRect> bands = outside(a, c.hole);
    EXPECT_EQ(bands.size(), c.bands);
    for (int y = a.y0 - 1; y <= a.y1; ++y) {
      for (int x = a.x0 - 1; x <= a.x1; ++x) {
        auto in = [&](const PixelRect& r) {
          return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
        };
        const int covered = static_cast<int>(std::count_if(bands.begin(), bands.end(), in));
        ASSERT_EQ(covered, in(a) && !in(c.hole) ? 1 : 0) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(outside(PixelRect{}, PixelRect{0, 0, 5, 5}).empty());
}

// A covered part in fractional pixels (points at a scale) keeps only the pixels wholly inside.
TEST(PixelRectOutside, InnerPixelsAreThoseWhollyInside) {
  EXPECT_EQ(inner_pixels(10.0f, 20.0f, 30.0f, 40.0f), (PixelRect{10, 20, 30, 40}));
  EXPECT_EQ(inner_pixels(10.5f, 19.9f, 30.5f, 40.9f), (PixelRect{11, 20, 30, 40}));
  EXPECT_TRUE(inner_pixels(10.2f, 0.0f, 10.8f, 5.0f).empty());
}

}  // namespace
}  // namespace quonvel::viewer::gpu
