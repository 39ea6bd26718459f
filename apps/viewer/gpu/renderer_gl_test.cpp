#include "viewer/gpu/renderer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "viewer/gpu/testing/gl_fixture.h"

namespace quonvel::viewer::gpu {
namespace {

struct Rgb {
  int r, g, b;
};

// Full-range BT.601 forward and back, as the shader does it.
void rgb_to_yuv(Rgb c, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v) {
  const double Y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  const double U = (c.b - Y) / 1.772 + 128;
  const double V = (c.r - Y) / 1.402 + 128;
  y = static_cast<std::uint8_t>(std::clamp(std::lround(Y), 0l, 255l));
  u = static_cast<std::uint8_t>(std::clamp(std::lround(U), 0l, 255l));
  v = static_cast<std::uint8_t>(std::clamp(std::lround(V), 0l, 255l));
}

Rgb yuv_to_rgb(double y, double u, double v) {
  // The shader centres chroma at 0.5, that is 127.5 in bytes.
  u -= 127.5;
  v -= 127.5;
  auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
  return {c(y + 1.402 * v), c(y - 0.344136 * u - 0.714136 * v), c(y + 1.772 * u)};
}

const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

// Eight vertical bars; each bar's width is a multiple of 2 so chroma never straddles two.
std::vector<std::uint8_t> colour_bars(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> f(nv12_size(w, h));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t Y, U, V;
      rgb_to_yuv(kBars[x * 8 / w], Y, U, V);
      f[y * w + x] = Y;
      if (y % 2 == 0 && x % 2 == 0) {
        const std::size_t c = static_cast<std::size_t>(w) * h + (y / 2) * w + x;
        f[c] = U;
        f[c + 1] = V;
      }
    }
  }
  return f;
}

class RendererTest : public ::testing::Test {
 protected:
  void open(int w, int h, CursorImageSource cursors = {}) {
    win_ = std::make_unique<testing::GlTestWindow>(w, h);
    ASSERT_TRUE(win_->ok()) << win_->error();
    auto r = Renderer::create(win_->window(),
                              {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)},
                              std::move(cursors));
    ASSERT_TRUE(r) << r.error();
    renderer_ = std::move(*r);
    renderer_->set_present_hook([this] { pixels_ = renderer_->read_pixels(); });
  }
  Rgb at(int x, int y) const {
    const auto w = renderer_->configured_size()[0];
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }
  void draw(const std::vector<std::uint8_t>& frame, std::uint32_t fw, std::uint32_t fh,
            ViewGeom geom, CursorRequest cursor = {}) {
    SessionFrameInputs in;
    in.geom = geom;
    in.frame_width = fw;
    in.frame_height = fh;
    in.frame_bytes = std::span<const std::uint8_t>(frame);
    in.new_frame = true;
    in.cursor = cursor;
    renderer_->render_session_frame(in);
  }

  std::unique_ptr<testing::GlTestWindow> win_;
  std::unique_ptr<Renderer> renderer_;
  std::vector<std::uint8_t> pixels_;
};

::testing::AssertionResult near(Rgb got, Rgb want, int tol) {
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
      std::abs(got.b - want.b) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r << ","
         << want.g << "," << want.b << ")";
}

TEST_F(RendererTest, ColourBarsInFitViewMatchCpuReference) {
  open(320, 200);
  // The picture is shrunk into the fit rectangle below a 20-pixel bar: bilinear filtering.
  const std::uint32_t fw = 640, fh = 360;
  const auto frame = colour_bars(fw, fh);
  const ViewGeom geom{0, 20, 320, 180, 0, 0, 1, 1};
  draw(frame, fw, fh, geom);
  EXPECT_EQ(renderer_->last_sampling_mode(), SamplingMode::Bilinear);
  for (int bar = 0; bar < 8; ++bar) {
    std::uint8_t Y, U, V;
    rgb_to_yuv(kBars[bar], Y, U, V);
    const Rgb want = yuv_to_rgb(Y, U, V);
    for (int y : {25, 110, 195}) {
      const int x = bar * 40 + 20;
      EXPECT_TRUE(near(at(x, y), want, 2)) << "bar " << bar << " row " << y;
    }
  }
  // Above the rectangle: the black clear colour.
  EXPECT_TRUE(near(at(160, 10), {0, 0, 0}, 0));
}

// An NV12 picture split into planar Y, U and V with padded rows (odd chroma strides), as a
// software decoder lays its frames out.
struct PaddedPlanar {
  std::uint32_t w, h;
  std::int32_t strides[3];
  std::vector<std::uint8_t> planes[3];
  PaddedPlanar(const std::vector<std::uint8_t>& nv12, std::uint32_t w_, std::uint32_t h_)
      : w(w_),
        h(h_),
        strides{static_cast<std::int32_t>(w_ + 24), static_cast<std::int32_t>(w_ / 2 + 13),
                static_cast<std::int32_t>(w_ / 2 + 7)} {
    planes[0].assign(static_cast<std::size_t>(strides[0]) * h, 0xee);
    for (int i = 1; i < 3; ++i)
      planes[i].assign(static_cast<std::size_t>(strides[i]) * h / 2, 0x11);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::copy_n(nv12.begin() + y * w, w, planes[0].begin() + y * strides[0]);
    }
    const std::size_t chroma = static_cast<std::size_t>(w) * h;
    for (std::uint32_t y = 0; y < h / 2; ++y) {
      for (std::uint32_t x = 0; x < w / 2; ++x) {
        planes[1][y * strides[1] + x] = nv12[chroma + y * w + 2 * x];
        planes[2][y * strides[2] + x] = nv12[chroma + y * w + 2 * x + 1];
      }
    }
  }
  PlanarPicture view() const {
    PlanarPicture p;
    for (int i = 0; i < 3; ++i) {
      p.data[i] = planes[i].data();
      p.stride[i] = strides[i];
    }
    return p;
  }
};

// A planar picture (U and V apart, rows padded) is drawn exactly as the same picture in
// NV12 bytes, whichever way it is sampled. Between the two a flat picture is drawn, so the
// planar one is only seen if it was uploaded.
TEST_F(RendererTest, PlanarPictureDrawsTheSamePixelsAsItsNv12Form) {
  open(160, 100);
  const std::uint32_t fw = 96, fh = 60;
  std::vector<std::uint8_t> nv12(nv12_size(fw, fh));
  std::mt19937 rng(7);
  for (auto& b : nv12) b = static_cast<std::uint8_t>(rng());
  const PaddedPlanar planar(nv12, fw, fh);
  const std::vector<std::uint8_t> flat(nv12_size(fw, fh), 128);
  struct Case {
    const char* name;
    ViewGeom geom;
    bool blur;
    SamplingMode mode;
  };
  const Case cases[] = {
      {"shrunk", {10, 10, 80, 50, 0, 0, 1, 1}, false, SamplingMode::Bilinear},
      {"1:1", {0, 0, 96, 60, 0, 0, 1, 1}, false, SamplingMode::Nearest},
      {"enlarged", {0, 0, 144, 90, 0, 0, 1, 1}, false, SamplingMode::Bicubic},
      {"blurred", {0, 0, 160, 100, 0, 0, 1, 1}, true, SamplingMode::Bicubic},
  };
  for (const Case& c : cases) {
    SessionFrameInputs in;
    in.geom = c.geom;
    in.frame_width = fw;
    in.frame_height = fh;
    in.new_frame = true;
    in.blur = c.blur;
    in.frame_planes = planar.view();
    renderer_->render_session_frame(in);
    EXPECT_EQ(renderer_->last_sampling_mode(), c.mode) << c.name;
    ASSERT_TRUE(renderer_->last_video_drawn()) << c.name;
    const std::vector<std::uint8_t> from_planes = pixels_;
    in.frame_planes.reset();
    in.frame_bytes = std::span<const std::uint8_t>(flat);
    renderer_->render_session_frame(in);
    ASSERT_NE(pixels_, from_planes) << c.name << ": the flat picture looks the same";
    in.frame_bytes = std::span<const std::uint8_t>(nv12);
    renderer_->render_session_frame(in);
    EXPECT_TRUE(pixels_ == from_planes) << c.name << ": planar and NV12 pictures differ";
    // And the flat picture again, so the next planar picture must be uploaded to be seen.
    in.frame_bytes = std::span<const std::uint8_t>(flat);
    renderer_->render_session_frame(in);
  }
}

// Planes too short for the picture's rows are not uploaded: a first such picture draws nothing,
// a later one leaves the last picture on screen.
TEST_F(RendererTest, PlanarPictureWithShortRowsIsNotUploaded) {
  open(64, 40);
  const std::uint32_t fw = 64, fh = 40;
  const std::vector<std::uint8_t> nv12(nv12_size(fw, fh), 128);
  const PaddedPlanar good(nv12, fw, fh);
  SessionFrameInputs in;
  in.geom = {0, 0, 64, 40, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  in.new_frame = true;
  for (int plane = 0; plane < 3; ++plane) {
    PlanarPicture bad = good.view();
    bad.stride[plane] = plane == 0 ? fw - 2 : fw / 2 - 1;
    in.frame_planes = bad;
    renderer_->render_session_frame(in);
    EXPECT_FALSE(renderer_->last_video_drawn()) << "plane " << plane;
    EXPECT_EQ(renderer_->upload_count(), 0) << "plane " << plane;
  }
  in.frame_planes = good.view();
  renderer_->render_session_frame(in);
  EXPECT_TRUE(renderer_->last_video_drawn());
  EXPECT_EQ(renderer_->upload_count(), 1);
  PlanarPicture missing = good.view();
  missing.data[2] = nullptr;
  in.frame_planes = missing;
  renderer_->render_session_frame(in);
  EXPECT_TRUE(renderer_->last_video_drawn());
  EXPECT_EQ(renderer_->upload_count(), 1);
}

// The sign-in card needs none of the picture's programs: each is built when a session first
// draws with it, once, and draws right from that first frame.
TEST_F(RendererTest, PictureProgramsAreBuiltAtTheirFirstUseOnly) {
  open(320, 200);
  renderer_->render_gui_only_frame(nullptr);
  EXPECT_EQ(renderer_->video_programs_built(), 0);
  const std::uint32_t fw = 640, fh = 400;
  const auto frame = colour_bars(fw, fh);
  std::uint8_t Y, U, V;
  rgb_to_yuv(kBars[2], Y, U, V);
  const Rgb cyan = yuv_to_rgb(Y, U, V);
  draw(frame, fw, fh, {0, 0, 320, 200, 0, 0, 1, 1});
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Bilinear);
  EXPECT_TRUE(near(at(100, 100), cyan, 2));
  draw(frame, fw, fh, {0, 0, 320, 200, 0, 0, 1, 1});
  EXPECT_EQ(renderer_->video_programs_built(), 1);
  draw(frame, fw, fh, {0, 0, 320, 200, 0.25f, 0.25f, 0.75f, 0.75f});  // 1:1, texel for texel
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Nearest);
  EXPECT_EQ(renderer_->video_programs_built(), 2);
  EXPECT_TRUE(near(at(20, 100), cyan, 1));
}

TEST_F(RendererTest, WholeNumberZoomReplicatesPixelsExactly) {
  open(256, 128);
  const std::uint32_t fw = 128, fh = 64;
  std::vector<std::uint8_t> frame(nv12_size(fw, fh), 128);  // neutral chroma
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i < fw * fh; ++i) frame[i] = static_cast<std::uint8_t>(rng());
  draw(frame, fw, fh, {0, 0, 256, 128, 0, 0, 1, 1});
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Nearest);
  // Every 2x2 block repeats its source pixel exactly, and that pixel is the source's colour.
  int not_replicated = 0, wrong = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 256; ++x) {
      const Rgb p = at(x, y), q = at(x & ~1, y & ~1);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++not_replicated;
      if (!near(p, yuv_to_rgb(frame[(y / 2) * fw + x / 2], 128, 128), 1)) ++wrong;
    }
  }
  EXPECT_EQ(not_replicated, 0);
  EXPECT_EQ(wrong, 0);
}

// Catmull-Rom on the CPU with clamped edges, the reference for the 1.5x picture.
double catmull_rom(const std::vector<std::uint8_t>& img, int w, int h, double px, double py) {
  auto k = [](double t) {
    t = std::abs(t);
    if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0.0;
  };
  const double sx = px - 0.5, sy = py - 0.5;
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  double acc = 0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      const int xx = std::clamp(x0 + i, 0, w - 1), yy = std::clamp(y0 + j, 0, h - 1);
      acc += img[yy * w + xx] * k(sx - (x0 + i)) * k(sy - (y0 + j));
    }
  }
  return acc;
}

TEST_F(RendererTest, OneAndAHalfZoomIsBicubic) {
  open(192, 96);
  const std::uint32_t fw = 128, fh = 64;
  std::vector<std::uint8_t> frame(nv12_size(fw, fh), 128);
  // A smooth pattern with a hard edge, where cubic and linear filtering differ most.
  for (std::uint32_t y = 0; y < fh; ++y) {
    for (std::uint32_t x = 0; x < fw; ++x) {
      frame[y * fw + x] = static_cast<std::uint8_t>(x < 64 ? 20 + (y * 2) % 30 + x / 4
                                                           : 230 - static_cast<int>((y * 3) % 40));
    }
  }
  draw(frame, fw, fh, {0, 0, 192, 96, 0, 0, 1, 1});
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Bicubic);
  int worst = 0;
  for (int y = 4; y < 92; ++y) {
    for (int x = 4; x < 188; ++x) {
      const double want = std::clamp(
          catmull_rom(frame, fw, fh, (x + 0.5) * fw / 192.0, (y + 0.5) * fh / 96.0), 0.0, 255.0);
      worst = std::max(worst, std::abs(at(x, y).g - static_cast<int>(std::lround(want))));
    }
  }
  // Linear filtering would miss the cubic's overshoot at the step by well over 10.
  EXPECT_LE(worst, 3);
}

TEST_F(RendererTest, CursorLandsAtItsHotspotCorrectedPixel) {
  CursorImage red{8, 8, 3, 2, std::vector<std::uint8_t>(8 * 8 * 4)};
  for (std::size_t i = 0; i < red.rgba.size(); i += 4) {
    red.rgba[i] = 255;
    red.rgba[i + 3] = 255;
  }
  red.rgba[3] = 0;  // top-left texel transparent: discarded, the picture shows through
  int built = 0;
  open(400, 200, [&](std::uint8_t shape) -> std::optional<CursorImage> {
    ++built;
    if (shape != 5) return std::nullopt;
    return red;
  });
  const std::uint32_t fw = 64, fh = 32;
  const std::vector<std::uint8_t> grey(nv12_size(fw, fh), 128);
  const ViewGeom geom{10, 20, 200, 100, 0, 0, 1, 1};
  draw(grey, fw, fh, geom, {true, 5, 0.5f, 0.5f});
  ASSERT_TRUE(renderer_->last_cursor_placed());
  // Position (110, 70) minus hotspot (3, 2): the sprite covers x 107..114, y 68..75.
  EXPECT_TRUE(near(at(108, 68), {255, 0, 0}, 0));
  EXPECT_TRUE(near(at(114, 75), {255, 0, 0}, 0));
  EXPECT_TRUE(near(at(107, 68), {128, 128, 128}, 1));
  EXPECT_TRUE(near(at(106, 70), {128, 128, 128}, 1));
  EXPECT_TRUE(near(at(115, 70), {128, 128, 128}, 1));
  EXPECT_TRUE(near(at(110, 76), {128, 128, 128}, 1));
  // The same shape again reuses the sprite.
  draw(grey, fw, fh, geom, {true, 5, 0.1f, 0.1f});
  EXPECT_EQ(built, 1);
  // 1:1 view showing the right half: a cursor on the left half is not drawn.
  draw(grey, fw, fh, {0, 0, 400, 200, 0.5f, 0, 1, 1}, {true, 5, 0.25f, 0.5f});
  EXPECT_FALSE(renderer_->last_cursor_placed());
}

TEST_F(RendererTest, BlurSoftensEdgesOverAboutEighteenPixels) {
  open(200, 100);
  const std::uint32_t fw = 200, fh = 100;
  std::vector<std::uint8_t> frame(nv12_size(fw, fh), 128);
  for (std::uint32_t y = 0; y < fh; ++y) {
    for (std::uint32_t x = 0; x < fw; ++x) frame[y * fw + x] = x < 100 ? 0 : 255;
  }
  SessionFrameInputs in;
  in.geom = {0, 0, 200, 100, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  in.frame_bytes = std::span<const std::uint8_t>(frame);
  in.new_frame = true;
  in.blur = true;
  renderer_->render_session_frame(in);
  // Next to the edge the two sides mix; well beyond the 18-pixel radius they do not.
  EXPECT_GT(at(97, 50).g, 20);
  EXPECT_LT(at(102, 50).g, 235);
  EXPECT_LT(at(70, 50).g, 3);
  EXPECT_GT(at(130, 50).g, 252);
  in.blur = false;
  in.new_frame = false;
  renderer_->render_session_frame(in);
  EXPECT_LT(at(97, 50).g, 3);
  EXPECT_GT(at(102, 50).g, 252);
}

TEST_F(RendererTest, FrameAfterAWholeSurfacePictureStartsClean) {
  // Columns alternately black and white, drawn 1:1 over the whole surface, then shrunk to half
  // into the top-left quarter: the rest is cleared again and the shrunk picture is filtered
  // (each pixel the mean of a black and a white column), not sampled texel for texel.
  open(128, 64);
  const std::uint32_t fw = 128, fh = 64;
  std::vector<std::uint8_t> columns(nv12_size(fw, fh), 128);
  for (std::uint32_t i = 0; i < fw * fh; ++i) columns[i] = i % 2 ? 255 : 0;
  draw(columns, fw, fh, {0, 0, 128, 64, 0, 0, 1, 1});
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Nearest);
  EXPECT_TRUE(near(at(100, 40), {0, 0, 0}, 1));
  EXPECT_TRUE(near(at(101, 40), {255, 255, 255}, 1));
  draw(columns, fw, fh, {0, 0, 64, 32, 0, 0, 1, 1});
  ASSERT_EQ(renderer_->last_sampling_mode(), SamplingMode::Bilinear);
  for (int x : {10, 11, 40}) EXPECT_TRUE(near(at(x, 10), {128, 128, 128}, 2)) << x;
  for (auto [x, y] : {std::pair{101, 10}, {101, 40}, {11, 50}}) {
    EXPECT_TRUE(near(at(x, y), {0, 0, 0}, 0)) << x << "," << y;
  }
}

TEST_F(RendererTest, IncompleteFrameKeepsThePreviousPicture) {
  open(64, 32);
  const std::uint32_t fw = 64, fh = 32;
  std::vector<std::uint8_t> white(nv12_size(fw, fh), 128);
  std::fill_n(white.begin(), fw * fh, 255);
  draw(white, fw, fh, {0, 0, 64, 32, 0, 0, 1, 1});
  EXPECT_EQ(renderer_->upload_count(), 1);
  std::vector<std::uint8_t> short_black(nv12_size(fw, fh) - 1, 0);
  draw(short_black, fw, fh, {0, 0, 64, 32, 0, 0, 1, 1});
  EXPECT_EQ(renderer_->upload_count(), 1);
  EXPECT_TRUE(renderer_->last_video_drawn());
  EXPECT_TRUE(near(at(30, 15), yuv_to_rgb(255, 128, 128), 1));
  // A short frame of a new size has nothing to show.
  const std::vector<std::uint8_t> short_small(nv12_size(32, 16) - 1, 0);
  draw(short_small, 32, 16, {0, 0, 64, 32, 0, 0, 1, 1});
  EXPECT_FALSE(renderer_->last_video_drawn());
  EXPECT_TRUE(near(at(30, 15), {0, 0, 0}, 0));
}

TEST_F(RendererTest, OddWidthFrameIsUploadedRowByRow) {
  open(66, 34);
  const std::uint32_t fw = 33, fh = 17;
  // Rows of chroma are 33 bytes long and carry 16 pairs; every pair is (U=128, V=255): red-ish.
  std::vector<std::uint8_t> f(nv12_size(fw, fh), 100);
  for (std::uint32_t row = 0; row < fh / 2; ++row) {
    for (std::uint32_t i = 0; i < fw; ++i) f[fw * fh + row * fw + i] = i % 2 == 0 ? 128 : 255;
  }
  draw(f, fw, fh, {0, 0, 66, 34, 0, 0, 1, 1});
  ASSERT_TRUE(renderer_->last_video_drawn());
  EXPECT_TRUE(near(at(20, 20), yuv_to_rgb(100, 128, 255), 2));
  EXPECT_TRUE(near(at(60, 30), yuv_to_rgb(100, 128, 255), 2));
}

TEST_F(RendererTest, ResizeConfiguresOnlyOnRealChange) {
  open(200, 100);
  EXPECT_EQ(renderer_->configure_count(), 1);
  renderer_->resize_surface(300, 150);
  renderer_->resize_surface(300, 150);
  EXPECT_EQ(renderer_->configure_count(), 2);
  renderer_->resize_surface(0, 150);  // minimised
  renderer_->resize_surface(300, 0);
  EXPECT_EQ(renderer_->configure_count(), 2);
  const auto max = renderer_->max_texture_side();
  renderer_->resize_surface(max + 100, 150);
  EXPECT_EQ(renderer_->configured_size()[0], max);
  renderer_->resize_surface(max + 500, 150);
  EXPECT_EQ(renderer_->configure_count(), 3);
}

TEST_F(RendererTest, UncapturedErrorsLeaveOnlyTheLastInTheErrorFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv_gpu_err_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  open(64, 32);
  glBindTexture(GL_TEXTURE_2D, 987654);  // not a texture name: GL_INVALID_OPERATION
  glEnable(0x1234);                      // not a capability: GL_INVALID_ENUM
  std::ifstream in(dir / "quonvel" / kGpuErrorFileName);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str().starts_with("[gpu uncaptured] ")) << text.str();
  EXPECT_EQ(text.str().find('\n'), std::string::npos);
  EXPECT_NE(text.str().find("glEnable"), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quonvel::viewer::gpu
