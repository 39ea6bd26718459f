#include "viewer/gui/thumb_decode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <vector>

namespace quonvel::viewer::gui {
namespace {

// A PNG of `width` × `height` whose pixel (x, y) is `colour(x, y)` as RGBA; gray without alpha
// when `gray` (so the decoder's expansion to RGBA is used too).
std::vector<std::uint8_t> png_of(
    std::uint32_t width, std::uint32_t height,
    const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& colour,
    bool gray = false) {
  const int channels = gray ? 1 : 4;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto c = colour(x, y);
      for (int k = 0; k < channels; ++k) px[(std::size_t{y} * width + x) * channels + k] = c[k];
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

// Sizes: kept when they fit, shrunk with their aspect when they do not, never enlarged.
TEST(ThumbDecode, FitsTheBoxKeepingTheAspect) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, want_w, want_h;
  };
  const Case cases[] = {
      {280, 158, 320, 320, 280, 158},    // what the viewer asks for: as it is
      {2000, 2000, 320, 320, 320, 320},  // a huge square
      {4096, 512, 320, 320, 320, 40},    // wide
      {100, 3000, 320, 300, 10, 300},    // tall, the height bounds it
      {1, 1, 320, 320, 1, 1},
  };
  for (const Case& c : cases) {
    const auto png = png_of(c.w, c.h, [](auto, auto) {
      return std::array<std::uint8_t, 4>{10, 20, 30, 255};
    });
    const auto img = decode_png_within(png, c.box_w, c.box_h);
    ASSERT_TRUE(img) << c.w << "x" << c.h;
    EXPECT_EQ(img->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(img->height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(img->rgba.size(), std::size_t{c.want_w} * c.want_h * 4);
    EXPECT_EQ(pixel(*img, img->width - 1, img->height - 1),
              (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  }
}

// Each output pixel is the average of the source pixels under it: halves stay halves, a
// checkerboard of 2 × 2 averages to its mean, gray pictures come out as RGBA.
TEST(ThumbDecode, AveragesThePixelsUnderEachOutputPixel) {
  const auto halves = png_of(640, 20, [](std::uint32_t x, auto) {
    return x < 320 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                   : std::array<std::uint8_t, 4>{0, 0, 255, 255};
  });
  auto img = decode_png_within(halves, 320, 320);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 320u);
  ASSERT_EQ(img->height, 10u);
  EXPECT_EQ(pixel(*img, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 159, 9), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 160, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*img, 319, 9), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

  const auto checker = png_of(
      8, 8,
      [](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t v = (x + y) % 2 ? 200 : 100;
        return std::array<std::uint8_t, 4>{v, v, v, 255};
      },
      true);
  img = decode_png_within(checker, 4, 4);
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(pixel(*img, x, y), (std::array<std::uint8_t, 4>{150, 150, 150, 255}))
          << x << "," << y;
    }
  }
}

// What must not decode: garbage, a cut-off picture, a side above the limit (refused from its
// header), an empty box.
TEST(ThumbDecode, RefusesWhatCannotBeShown) {
  const auto ok = png_of(64, 64, [](auto, auto) {
    return std::array<std::uint8_t, 4>{1, 2, 3, 255};
  });
  EXPECT_TRUE(decode_png_within(ok, 32, 32));
  EXPECT_FALSE(decode_png_within(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3}, 32, 32));
  EXPECT_FALSE(decode_png_within(std::span(ok).first(ok.size() / 2), 32, 32));
  EXPECT_FALSE(decode_png_within(ok, 0, 32));
  const auto too_wide = png_of(kThumbSourceMaxSide + 1, 1, [](auto, auto) {
    return std::array<std::uint8_t, 4>{0, 0, 0, 255};
  });
  EXPECT_FALSE(decode_png_within(too_wide, 320, 320));
}

}  // namespace
}  // namespace quonvel::viewer::gui
