// The view geometry: the video rectangle and shown part in fit and 1:1 view, the pan's
// limits and where the whole picture lies in points.

#include "viewer/app/view_geometry.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/app.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/testing/fake_app_window.h"

namespace quonvel::viewer::app {
namespace {

struct GeomCase {
  const char* name;
  bool original;
  float pan_x, pan_y;
  std::uint32_t fw, fh, aw, ah, top;
  gpu::ViewGeom want;
};

TEST(ViewGeometry, ComputeVideoViewport) {
  const GeomCase cases[] = {
      // Height-limited fit under a 44-pixel bar.
      {"fit 1080p in 1000x600",
       false,
       0,
       0,
       1920,
       1080,
       1000,
       600,
       44,
       {6, 44, 988, 556, 0, 0, 1, 1}},
      // Width-limited fit: centred vertically in the free height.
      {"fit 1080p in 800x600",
       false,
       0,
       0,
       1920,
       1080,
       800,
       600,
       44,
       {0, 97, 800, 450, 0, 0, 1, 1}},
      // 1:1 with the pan clamped to 1920 - 1000 and to 0.
      {"1:1 pan (5000,-20)",
       true,
       5000,
       -20,
       1920,
       1080,
       1000,
       600,
       44,
       {0, 44, 1000, 556, 920.0f / 1920, 0, 1, 556.0f / 1080}},
      // A picture smaller than the area is centred, whole.
      {"1:1 small picture",
       true,
       30,
       30,
       640,
       360,
       1000,
       600,
       44,
       {180, 142, 640, 360, 0, 0, 1, 1}},
      {"zero frame", false, 0, 0, 0, 0, 1000, 600, 44, {500, 322, 0, 0, 0, 0, 1, 1}},
      {"area under the bar", false, 0, 0, 1920, 1080, 1000, 40, 44, {500, 40, 0, 0, 0, 0, 1, 1}},
      {"zero area width", true, 0, 0, 1920, 1080, 0, 600, 0, {0, 300, 0, 0, 0, 0, 1, 1}},
      // A very thin picture still gets one pixel.
      {"thin picture", false, 0, 0, 100000, 1, 1000, 600, 0, {0, 299, 1000, 1, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const gpu::ViewGeom g =
        compute_video_viewport(c.original, c.pan_x, c.pan_y, c.fw, c.fh, c.aw, c.ah, c.top);
    EXPECT_EQ(g.x, c.want.x) << c.name;
    EXPECT_EQ(g.y, c.want.y) << c.name;
    EXPECT_EQ(g.w, c.want.w) << c.name;
    EXPECT_EQ(g.h, c.want.h) << c.name;
    EXPECT_FLOAT_EQ(g.u_min, c.want.u_min) << c.name;
    EXPECT_FLOAT_EQ(g.v_min, c.want.v_min) << c.name;
    EXPECT_FLOAT_EQ(g.u_max, c.want.u_max) << c.name;
    EXPECT_FLOAT_EQ(g.v_max, c.want.v_max) << c.name;
  }
}

TEST(ViewGeometry, EdgePanFactor) {
  struct Case {
    float p, want;
  };
  // Margin 40 inside the edges 100..900.
  const Case cases[] = {{100, -1}, {110, -0.75f}, {130, -0.25f}, {140, 0},   {500, 0},
                        {860, 0},  {870, 0.25f},  {890, 0.75f},  {900, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(edge_pan_factor(40, c.p, 100, 900), c.want) << c.p;
  }
}

TEST(ViewGeometry, PictureRectInPoints) {
  // Fit view: the rectangle itself, halved at scale 2.
  auto fit = picture_rect_points({6, 44, 988, 556}, {0, 0, 1, 1}, 2.0);
  ASSERT_TRUE(fit);
  EXPECT_EQ(*fit, (gui::Rect{3, 22, 497, 300}));
  // 1:1 view showing the right half: the picture starts one rectangle width to the left.
  auto original = picture_rect_points({0, 44, 1000, 556}, {0.5f, 0, 1, 556.0f / 1080}, 1.0);
  ASSERT_TRUE(original);
  EXPECT_FLOAT_EQ(original->min_x, -1000);
  EXPECT_FLOAT_EQ(original->max_x, 1000);
  EXPECT_FLOAT_EQ(original->min_y, 44);
  EXPECT_FLOAT_EQ(original->max_y, 44 + 1080);
  EXPECT_FALSE(picture_rect_points({500, 322, 0, 0}, {0, 0, 1, 1}, 1.0));
}

TEST(ViewGeometry, LayoutFollowsTheWindowAndClampsThePan) {
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  base::testing::FakeClock clock;
  App app(clock, AppConfig{"127.0.0.1", 9443, 9444});
  auto window = std::make_shared<testing::FakeAppWindow>();
  window->rect = {0, 0, 1000, 600};
  app.window = window;
  app.frame_size = {1920, 1080};
  app.update_video_layout();
  EXPECT_EQ(app.video_rect, (std::array<std::uint32_t, 4>{6, 44, 988, 556}));
  // Full screen has no bar; a scale of 1.5 makes it 66 pixels.
  app.fullscreen = true;
  app.update_video_layout();
  EXPECT_EQ(app.video_rect, (std::array<std::uint32_t, 4>{0, 19, 1000, 562}));
  app.fullscreen = false;
  window->scale = 1.5;
  app.update_video_layout();
  EXPECT_EQ(app.video_rect[1], 66u);

  app.view_mode = ViewMode::Original;
  app.pan = {5000, -20};
  app.update_video_layout();
  clamp_pan(app);
  EXPECT_EQ(app.pan, (std::pair<float, float>{920, 0}));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quonvel::viewer::app
