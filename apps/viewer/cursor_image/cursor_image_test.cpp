// Pointer pictures: the built-in table, the conversion of theme pictures into sprites, and the
// theme lookup against cursor themes written for the test.
//
// libXcursor reads XCURSOR_PATH once per process, so every test that points it somewhere runs
// its lookups in a fresh child process (a death test of the "threadsafe" style re-runs the test
// binary).

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewer/cursor_image/cursor_image.h"

// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xcursor/Xcursor.h>

namespace quonvel::viewer::cursors {
namespace {

namespace fs = std::filesystem;

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
Rgba pixel(const CursorImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

TEST(BuiltinCursor, SizesHotspotsAndColours) {
  struct Case {
    std::uint8_t shape;
    std::uint32_t w, h, hx, hy;
  };
  const Case cases[] = {
      {1, 7, 11, 3, 5},    {2, 12, 16, 5, 0},  {3, 21, 11, 10, 5}, {4, 11, 21, 5, 10},
      {5, 17, 15, 7, 7},   {6, 16, 15, 7, 7},  {7, 13, 13, 6, 6},  {8, 9, 9, 4, 4},
      {9, 11, 11, 5, 5},   {10, 11, 11, 5, 5}, {0, 18, 21, 0, 0},  {11, 18, 21, 0, 0},
      {255, 18, 21, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.shape));
    const CursorImage image = builtin_cursor_image(c.shape);
    EXPECT_EQ(image.width, c.w);
    EXPECT_EQ(image.height, c.h);
    EXPECT_EQ(image.hotspot_x, c.hx);
    EXPECT_EQ(image.hotspot_y, c.hy);
    ASSERT_EQ(image.rgba.size(), std::size_t{c.w} * c.h * 4);
    // Only opaque black, opaque white and transparent; a white shape inside a black outline.
    int black = 0, white = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const Rgba p = pixel(image, x, y);
        if (p == Rgba{0, 0, 0, 255}) {
          ++black;
        } else if (p == Rgba{255, 255, 255, 255}) {
          ++white;
          const bool on_edge = x == 0 || y == 0 || x + 1 == image.width || y + 1 == image.height;
          EXPECT_FALSE(on_edge) << "white at the picture's edge: " << x << "," << y;
        } else {
          EXPECT_EQ(p, (Rgba{0, 0, 0, 0})) << x << "," << y;
        }
      }
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
  }
  EXPECT_EQ(builtin_cursor_image(0).rgba, builtin_cursor_image(11).rgba);
  EXPECT_EQ(builtin_cursor_image(0).rgba, builtin_cursor_image(255).rgba);
  // The arrow points at its top-left pixel.
  EXPECT_EQ(pixel(builtin_cursor_image(0), 0, 0), (Rgba{0, 0, 0, 255}));
}

TEST(LocalCursor, EachShapeHasItsSystemCursor) {
  const SDL_SystemCursor want[] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_HAND,
      SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,    SDL_SYSTEM_CURSOR_SIZENWSE,
      SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_WAIT,
      SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_ARROW};
  for (int shape = 0; shape <= 11; ++shape) {
    EXPECT_EQ(local_system_cursor(static_cast<std::uint8_t>(shape)), want[shape]) << shape;
  }
  EXPECT_EQ(local_system_cursor(255), SDL_SYSTEM_CURSOR_ARROW);
}

TEST(ThemeSprite, HotspotAndPixelsScaleToThirtyTwo) {
  // 64 x 64, hotspot (16, 16): an opaque red 2 x 2 block, and one white pixel whose three
  // neighbours in its 2 x 2 block are transparent.
  std::vector<std::uint32_t> argb(64 * 64, 0);
  for (int y : {10, 11}) {
    for (int x : {10, 11}) argb[y * 64 + x] = 0xffff0000;
  }
  argb[20 * 64 + 20] = 0xffffffff;
  auto sprite = sprite_from_argb(64, 64, 16, 16, argb);
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->width, 32u);
  EXPECT_EQ(sprite->height, 32u);
  EXPECT_EQ(sprite->hotspot_x, 8u);
  EXPECT_EQ(sprite->hotspot_y, 8u);
  EXPECT_EQ(pixel(*sprite, 5, 5), (Rgba{255, 0, 0, 255}));
  // A quarter covered: still white, a quarter opaque (not a grey from the transparent black).
  EXPECT_EQ(pixel(*sprite, 10, 10), (Rgba{255, 255, 255, 64}));
  EXPECT_EQ(pixel(*sprite, 0, 0), (Rgba{0, 0, 0, 0}));

  // Hotspots divide down: (5, 7) of 24 x 20 → (6, 11).
  std::vector<std::uint32_t> small(24 * 20, 0xff000000);
  auto scaled = sprite_from_argb(24, 20, 5, 7, small);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->hotspot_x, 5u * 32 / 24);
  EXPECT_EQ(scaled->hotspot_y, 7u * 32 / 20);
  EXPECT_EQ(pixel(*scaled, 31, 31), (Rgba{0, 0, 0, 255}));
}

TEST(ThemeSprite, PremultipliedColoursComeOutStraight) {
  // Straight (128, 64, 32) at half opacity is stored as (64, 32, 16) with alpha 128.
  std::vector<std::uint32_t> argb(32 * 32, 0);
  argb[4 * 32 + 3] = 0x80402010;
  argb[0] = 0xff123456;
  auto sprite = sprite_from_argb(32, 32, 0, 0, argb);
  ASSERT_TRUE(sprite);
  EXPECT_EQ(pixel(*sprite, 3, 4), (Rgba{128, 64, 32, 128}));
  EXPECT_EQ(pixel(*sprite, 0, 0), (Rgba{0x12, 0x34, 0x56, 255}));
  EXPECT_EQ(pixel(*sprite, 1, 0), (Rgba{0, 0, 0, 0}));

  // Nothing visible, or nothing at all: no sprite.
  EXPECT_FALSE(sprite_from_argb(32, 32, 0, 0, std::vector<std::uint32_t>(32 * 32, 0)));
  EXPECT_FALSE(sprite_from_argb(0, 0, 0, 0, {}));
  EXPECT_FALSE(sprite_from_argb(32, 32, 0, 0, std::vector<std::uint32_t>(10, 0xffffffff)));
}

// A cursor theme in a temporary folder, kept by the parent test and reused by its death-test
// children (which see the same folder through the environment).
class ThemeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = ::getenv("QUONVEL_TEST_CURSOR_DIR")) {
      root_ = inherited;
      child_ = true;
      return;
    }
    std::string tmpl = (fs::temp_directory_path() / "quonvel_cursor_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("QUONVEL_TEST_CURSOR_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (child_) return;
    ::unsetenv("QUONVEL_TEST_CURSOR_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Writes a one-picture cursor file `name` into theme `theme`.
  void write_cursor(const std::string& theme, const std::string& name, int side, int hot,
                    std::uint32_t fill, std::uint32_t corner) {
    if (child_) return;
    fs::create_directories(root_ / theme / "cursors");
    XcursorImages* images = XcursorImagesCreate(1);
    XcursorImage* image = XcursorImageCreate(side, side);
    image->size = static_cast<XcursorDim>(side);
    image->xhot = static_cast<XcursorDim>(hot);
    image->yhot = static_cast<XcursorDim>(hot);
    image->delay = 0;
    for (int i = 0; i < side * side; ++i) image->pixels[i] = fill;
    image->pixels[0] = corner;
    images->images[0] = image;
    images->nimage = 1;
    const std::string file = (root_ / theme / "cursors" / name).string();
    ASSERT_TRUE(XcursorFilenameSaveImages(file.c_str(), images));
    XcursorImagesDestroy(images);
  }

  fs::path root_;
  bool child_ = false;
};

bool same(const CursorImage& a, const CursorImage& b) {
  return a.width == b.width && a.height == b.height && a.hotspot_x == b.hotspot_x &&
         a.hotspot_y == b.hotspot_y && a.rgba == b.rgba;
}

TEST_F(ThemeFolder, EmptySearchPathGivesTheBuiltInPictures) {
  EXPECT_EXIT(
      {
        ::setenv("XCURSOR_PATH", "", 1);
        bool all = true;
        for (int shape = 0; shape <= 11; ++shape) {
          all = all && same(cursor_image(static_cast<std::uint8_t>(shape)),
                            builtin_cursor_image(static_cast<std::uint8_t>(shape)));
        }
        ::_exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThemeFolder, ThemePicturesNamesWithFallbacksAndEmptyPictures) {
  // "default" (the arrow's first name) shows nothing; "xterm" is the text cursor's second name,
  // 64 pixels with its hotspot at (16, 16); "hand2" is the hand's second name.
  write_cursor("qvtest", "default", 32, 0, 0x00000000, 0x00000000);
  write_cursor("qvtest", "xterm", 64, 16, 0x80402010, 0xff0000ff);
  write_cursor("qvtest", "hand2", 32, 3, 0xffffffff, 0xffffffff);
  EXPECT_EXIT(
      {
        ::setenv("XCURSOR_PATH", root_.c_str(), 1);
        ::setenv("XCURSOR_THEME", "qvtest", 1);
        int failures = 0;
        if (!same(cursor_image(0), builtin_cursor_image(0))) failures |= 1;
        const CursorImage text = cursor_image(1);
        if (text.width != 32 || text.height != 32 || text.hotspot_x != 8 || text.hotspot_y != 8 ||
            pixel(text, 5, 5) != Rgba{128, 64, 32, 128}) {
          failures |= 2;
        }
        const CursorImage hand = cursor_image(2);
        if (hand.width != 32 || hand.hotspot_x != 3 ||
            pixel(hand, 9, 9) != Rgba{255, 255, 255, 255}) {
          failures |= 4;
        }
        if (!same(cursor_image(3), builtin_cursor_image(3))) failures |= 8;
        ::_exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemTheme, InstalledThemeGivesThirtyTwoPixelPictures) {
  // The default search path and theme: the packages the project installs bring a cursor theme.
  for (std::uint8_t shape = 0; shape <= 10; ++shape) {
    SCOPED_TRACE(int(shape));
    auto themed = theme_cursor_image(shape);
    ASSERT_TRUE(themed) << "no cursor theme installed?";
    EXPECT_EQ(themed->width, 32u);
    EXPECT_LT(themed->hotspot_x, 32u);
    EXPECT_LT(themed->hotspot_y, 32u);
  }
}

}  // namespace
}  // namespace quonvel::viewer::cursors
