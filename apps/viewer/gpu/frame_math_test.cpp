/*
 * Table-driven and single-value checks of the frame arithmetic, each expected number being one a
 * reader can work out by hand from the inputs. The sampling table walks the edges of the
 * whole-number-zoom rule; the other tests trace the shader parameters, cursor placement, NV12
 * sizes and surface sizes through small worked numbers.
 */
#include "viewer/gpu/frame_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quonvel::viewer::gpu {
namespace {

// One row: view geometry, frame width and height in texels, the wanted mode and a name printed
// when the row fails.
struct ModeCase {
  const char* name;
  ViewGeom geom;
  std::uint32_t fw, fh;
  SamplingMode want;
};

TEST(SamplingMode, FollowsTheZoom) {
  // The shown-part row shows 480 x 270 texels over 960 x 540 pixels, an exact 2x; the no-frame row
  // has 0 texels, so no zoom can be found.
  const ModeCase cases[] = {
      {"1:1", {0, 0, 1920, 1080, 0, 0, 1, 1}, 1920, 1080, SamplingMode::Nearest},
      {"exact 2x", {0, 0, 1280, 720, 0, 0, 1, 1}, 640, 360, SamplingMode::Nearest},
      {"2x within a pixel", {0, 0, 1281, 719, 0, 0, 1, 1}, 640, 360, SamplingMode::Nearest},
      {"2x two pixels off", {0, 0, 1282, 720, 0, 0, 1, 1}, 640, 360, SamplingMode::Bicubic},
      {"2x on one axis only", {0, 0, 1280, 540, 0, 0, 1, 1}, 640, 360, SamplingMode::Bicubic},
      {"1.5x", {0, 0, 960, 540, 0, 0, 1, 1}, 640, 360, SamplingMode::Bicubic},
      {"shrunk", {0, 0, 1280, 720, 0, 0, 1, 1}, 1920, 1080, SamplingMode::Bilinear},
      {"fit below 1x on one axis",
       {0, 0, 1000, 1200, 0, 0, 1, 1},
       900,
       1300,
       SamplingMode::Bilinear},
      // 1:1 view showing the middle half of the picture at 2x.
      {"shown part at 2x",
       {0, 0, 960, 540, 0.25f, 0.25f, 0.75f, 0.75f},
       960,
       540,
       SamplingMode::Nearest},
      {"empty rectangle", {0, 0, 0, 540, 0, 0, 1, 1}, 960, 540, SamplingMode::Bilinear},
      {"no frame yet", {0, 0, 960, 540, 0, 0, 1, 1}, 0, 0, SamplingMode::Bilinear},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_sampling_mode(c.geom, c.fw, c.fh), c.want) << c.name;
  }
}

TEST(VideoParams, ScaleUvAndBlurRadius) {
  // The rectangle covers 0.4 of a 1000 x 500 surface from (0.1, 0.1), and both shown ranges are
  // 0.5 wide.
  const ViewGeom g{100, 50, 400, 200, 0.25f, 0.5f, 0.75f, 1.0f};
  const auto p = video_params(g, 800, 400, 1000, 500, true);
  EXPECT_FLOAT_EQ(p.scale[0], 0.4f);
  EXPECT_FLOAT_EQ(p.scale[1], 0.4f);
  EXPECT_FLOAT_EQ(p.scale[2], 0.1f);
  EXPECT_FLOAT_EQ(p.scale[3], 0.1f);
  EXPECT_FLOAT_EQ(p.uv[2], 0.5f);
  EXPECT_FLOAT_EQ(p.uv[3], 0.5f);
  EXPECT_EQ(p.params[1], 1.0f);
  // 18 screen pixels of a 400-pixel-wide rectangle showing half the texture.
  EXPECT_FLOAT_EQ(p.params[2], 0.5f * 18 / 400);
  EXPECT_FLOAT_EQ(p.params[3], 0.5f * 18 / 200);
  EXPECT_EQ(video_params(g, 800, 400, 1000, 500, false).params[1], 0.0f);
  // No blur over an empty rectangle (no division by zero either).
  const ViewGeom empty{0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(video_params(empty, 800, 400, 1000, 500, true).params[1], 0.0f);
}

TEST(PlaceCursor, HotspotCorrectedAndHiddenOutsideTheShownPart) {
  const ViewGeom fit{10, 20, 200, 100, 0, 0, 1, 1};
  // The centre of the rectangle is (110, 70); the hotspot (3, 2) moves the sprite to (107, 68).
  auto r = place_cursor(fit, 0.5f, 0.5f, 8, 8, 3, 2, 400, 200);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ((*r)[0], (10 + 100 - 3) / 400.0f);
  EXPECT_FLOAT_EQ((*r)[1], (20 + 50 - 2) / 200.0f);
  EXPECT_FLOAT_EQ((*r)[2], 8 / 400.0f);
  // Positions beyond the picture are clamped to its edge.
  EXPECT_TRUE(place_cursor(fit, 1.7f, -3.0f, 8, 8, 0, 0, 400, 200));
  // A NaN position survives the clamp and fails the range check, so no rectangle comes back.
  EXPECT_FALSE(place_cursor(fit, std::nanf(""), 0.5f, 8, 8, 0, 0, 400, 200));

  const ViewGeom part{0, 0, 400, 200, 0.25f, 0.25f, 0.75f, 0.75f};
  // The bounds are inclusive: (0.25, 0.75) sits on the shown part's edges with a = 0 and b = 1,
  // while 0.2 and 0.8 fall just outside it.
  EXPECT_TRUE(place_cursor(part, 0.25f, 0.75f, 8, 8, 0, 0, 400, 200));
  EXPECT_FALSE(place_cursor(part, 0.2f, 0.5f, 8, 8, 0, 0, 400, 200));
  EXPECT_FALSE(place_cursor(part, 0.5f, 0.8f, 8, 8, 0, 0, 400, 200));
}

TEST(Nv12, SizesInSixtyFourBitsAndDrawableLimits) {
  EXPECT_EQ(nv12_size(1920, 1080), 1920u * 1080 * 3 / 2);
  // The luma alone fits in 32 bits, but luma plus half of it does not, so this only holds with
  // 64-bit counting.
  EXPECT_EQ(nv12_size(65535, 65535), 65535ull * 65535 + 65535ull * 65535 / 2);
  const auto big = std::numeric_limits<std::uint32_t>::max();
  EXPECT_GT(nv12_size(big, big), static_cast<std::uint64_t>(big));
  // Chroma is rounded down: 9 luma bytes plus 9 / 2 = 4.
  EXPECT_EQ(nv12_size(3, 3), 13u);
  EXPECT_TRUE(nv12_drawable(3, 3, 16384));
  EXPECT_FALSE(nv12_drawable(1, 720, 16384));  // no chroma texel
  // One texel past the limit on one side is enough to refuse.
  EXPECT_FALSE(nv12_drawable(16385, 8, 16384));
}

TEST(SurfaceSize, ResizeAndInitialRules) {
  EXPECT_FALSE(clamp_surface_size(0, 600, 8192));
  EXPECT_FALSE(clamp_surface_size(800, 0, 8192));
  EXPECT_EQ(*clamp_surface_size(20000, 600, 8192), (std::array<std::uint32_t, 2>{8192, 600}));
  // A window smaller than the 1100 x 720 floors at scale 1 is raised to them.
  EXPECT_EQ(initial_surface_size(800, 600, 1.0), (std::array<std::uint32_t, 2>{1100, 720}));
  EXPECT_EQ(initial_surface_size(3000, 2000, 1.5), (std::array<std::uint32_t, 2>{3000, 2000}));
  EXPECT_EQ(initial_surface_size(100, 100, 1.25), (std::array<std::uint32_t, 2>{1375, 900}));
  // 1e12 saturates to the 32-bit maximum, and a zero height with a zero floor becomes 1.
  EXPECT_EQ(initial_surface_size(1e12, 0, 0), (std::array<std::uint32_t, 2>{4294967295u, 1}));
}

}  // namespace
}  // namespace quonvel::viewer::gpu
