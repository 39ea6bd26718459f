/*
 * Tests the picture arithmetic of nv12.h against hand-built inputs: choose_crop and visible_rect
 * against a table of apertures, pack_nv12 on one padded 6x4 planar picture and its NV12 twin,
 * hold_planar on the same memory, and a flat 4:4:4 picture through libswscale. The Planar420
 * fixture gives every sample a distinct value and fills the row padding with 0xee, so a stride
 * mistake or a padding byte leaking into the output shows as a wrong number. Refusals are checked
 * for pack_nv12 and hold_planar with the same cases and the same error prefix.
 */
#include "codec/nv12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quonvel::codec {
namespace {

// One row of the crop table: the frame size, the aperture a decoder reported, and the crop
// choose_crop must return; name labels a failing row.
struct CropCase {
  const char* name;
  std::uint32_t frame_w, frame_h;
  std::optional<Aperture> aperture;
  std::optional<CropRect> expected;
};

TEST(Nv12Test, CropFollowsTheApertureRules) {
  // With offsets or sizes near kMax, offset plus size does not fit in int64; both such rows must
  // still come back as no crop.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Worked rows: 1365x767 lowers to 1364x766; offsets (3, 5) lower to (2, 4) with the even sizes
  // kept; a 1x1 aperture lowers to 0x0 and is empty; x = 2 with width 1920 ends at 1922, past a
  // 1920-wide frame; an aperture equal to the whole frame is no crop.
  const CropCase cases[] = {
      {"1080p in 1088 rows", 1920, 1088, Aperture{0, 0, 1920, 1080}, CropRect{0, 0, 1920, 1080}},
      {"odd size rounds down", 1366, 768, Aperture{0, 0, 1365, 767}, CropRect{0, 0, 1364, 766}},
      {"odd offsets round down", 64, 64, Aperture{3, 5, 20, 10}, CropRect{2, 4, 20, 10}},
      {"whole frame is no crop", 1920, 1080, Aperture{0, 0, 1920, 1080}, std::nullopt},
      {"negative x unusable", 1920, 1088, Aperture{-2, 0, 1920, 1080}, std::nullopt},
      {"negative y unusable", 1920, 1088, Aperture{0, -1, 1920, 1080}, std::nullopt},
      {"zero width unusable", 1920, 1088, Aperture{0, 0, 0, 1080}, std::nullopt},
      {"one pixel rounds to nothing", 64, 64, Aperture{0, 0, 1, 1}, std::nullopt},
      {"leaves the frame", 1920, 1088, Aperture{2, 0, 1920, 1080}, std::nullopt},
      {"huge offset", 1920, 1088, Aperture{kMax - 1, 0, 16, 16}, std::nullopt},
      {"huge size", 1920, 1088, Aperture{0, 0, kMax, kMax}, std::nullopt},
      {"no aperture", 1920, 1088, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_crop(c.frame_w, c.frame_h, c.aperture), c.expected) << c.name;
  }
  // Without a crop the whole frame is shown, lowered to even sizes.
  EXPECT_EQ(visible_rect(321, 241, std::nullopt), (CropRect{0, 0, 320, 240}));
  // A given crop comes back unchanged from visible_rect.
  EXPECT_EQ(visible_rect(1920, 1088, CropRect{0, 0, 1920, 1080}), (CropRect{0, 0, 1920, 1080}));
}

// A 6x4 picture whose every sample is distinct, laid out with row padding as a decoder would.
struct Planar420 {
  // The stride of 16 exceeds the width of 6, so each luma row carries 10 padding bytes and each
  // 3-sample chroma row 13.
  static constexpr int kW = 6, kH = 4, kStride = 16;
  // Every byte starts as 0xee, which no sample written below equals (luma reaches 35, U 112, V
  // 212), so copied padding is recognizable.
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kStride * kH, 0xee);
  // Chroma planes hold kH / 2 = 2 rows, the vertical halving of 4:2:0.
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kStride * kH / 2, 0xee);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kStride * kH / 2, 0xee);
  Planar420() {
    // The luma sample at (r, c) is 10 * r + c, so a value names its position: 23 is row 2, column
    // 3.
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) y[r * kStride + c] = static_cast<std::uint8_t>(10 * r + c);
    for (int r = 0; r < kH / 2; ++r)
      for (int c = 0; c < kW / 2; ++c) {
        // U and V add 100 and 200 to the same pattern, so 111 and 211 are the chroma pair at row
        // 1, column 1.
        u[r * kStride + c] = static_cast<std::uint8_t>(100 + 10 * r + c);
        v[r * kStride + c] = static_cast<std::uint8_t>(200 + 10 * r + c);
      }
  }
  // The view points into the fixture's vectors, so the fixture must outlive every view and frame
  // built from it.
  PictureView yuv420p() const {
    PictureView p;
    p.format = AV_PIX_FMT_YUV420P;
    p.width = kW;
    p.height = kH;
    p.data[0] = y.data();
    p.data[1] = u.data();
    p.data[2] = v.data();
    p.linesize[0] = p.linesize[1] = p.linesize[2] = kStride;
    return p;
  }
};

// Both layouts of one picture must give identical tight NV12: 24 luma bytes row by row, then 12
// bytes of U,V pairs, 6 * 4 * 3 / 2 = 36.
TEST(Nv12Test, PlanarAndNv12InputsPackToTheSameTightBytes) {
  const Planar420 src;
  // Expected tight NV12 of the whole picture, written out by hand.
  const std::vector<std::uint8_t> expected = {
      0,  1,  2,  3,  4,  5,  10,  11,  12,  13,  14,  15,  20,  21,  22,  23,  24,  25,
      30, 31, 32, 33, 34, 35, 100, 200, 101, 201, 102, 202, 110, 210, 111, 211, 112, 212};
  auto planar = pack_nv12(src.yuv420p(), CropRect{0, 0, 6, 4});
  ASSERT_TRUE(planar.has_value()) << planar.error().text;
  // Equality with the hand-written list also shows that no 0xee padding byte was copied.
  EXPECT_EQ(planar->bytes, expected);
  EXPECT_EQ(planar->width, 6u);
  EXPECT_EQ(planar->height, 4u);

  // The same picture as padded NV12 rows.
  std::vector<std::uint8_t> uv(Planar420::kStride * 2, 0xee);
  // The NV12 chroma plane interleaves U and V per sample but keeps the 16-byte stride, so the NV12
  // path must skip padding too.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      uv[r * Planar420::kStride + 2 * c] = src.u[r * Planar420::kStride + c];
      uv[r * Planar420::kStride + 2 * c + 1] = src.v[r * Planar420::kStride + c];
    }
  PictureView nv12 = src.yuv420p();
  nv12.format = AV_PIX_FMT_NV12;
  nv12.data[1] = uv.data();
  // NV12 has no third plane, so data[2] is cleared instead of left pointing at V.
  nv12.data[2] = nullptr;
  auto packed = pack_nv12(nv12, CropRect{0, 0, 6, 4});
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->bytes, expected);

  // A crop at (2, 2) of 4x2 takes the matching luma and chroma samples only.
  const std::vector<std::uint8_t> cropped = {22, 23, 24, 25, 32, 33, 34, 35, 111, 211, 112, 212};
  // Trace: luma rows 2 and 3, columns 2 to 5 give 22..25 and 32..35; chroma starts at row 1,
  // column 1, one row of 2 samples, giving pairs 111/211 and 112/212.
  for (const PictureView& view : {src.yuv420p(), nv12}) {
    auto crop = pack_nv12(view, CropRect{2, 2, 4, 2});
    ASSERT_TRUE(crop.has_value());
    EXPECT_EQ(crop->bytes, cropped);
    EXPECT_EQ(crop->width, 4u);
    EXPECT_EQ(crop->height, 2u);
  }
}

// hold_planar must point into the source instead of copying, and its frame must read as the same
// bytes pack_nv12 produces.
TEST(Nv12Test, PlanarPicturesAreHeldInPlaceAndPackToTheSameBytes) {
  const Planar420 src;
  auto owner = std::make_shared<int>(0);
  // The weak_ptr watches the owner's lifetime without extending it.
  const std::weak_ptr<int> watch = owner;
  for (const CropRect rect : {CropRect{0, 0, 6, 4}, CropRect{2, 2, 4, 2}}) {
    auto held = hold_planar(src.yuv420p(), rect, owner);
    ASSERT_TRUE(held.has_value()) << held.error().text;
    ASSERT_TRUE(held->planes.has_value());
    // A held frame carries planes and no bytes of its own.
    EXPECT_TRUE(held->bytes.empty());
    EXPECT_EQ(held->width, rect.width);
    EXPECT_EQ(held->height, rect.height);
    // The planes start at the rectangle's corner, chroma at half of it, in the source itself.
    EXPECT_EQ(held->planes->data[0], src.y.data() + rect.y * Planar420::kStride + rect.x);
    // For the (2, 2) rectangle the chroma planes start at row 1, column 1: 1 * 16 + 1 = 17 bytes
    // into U and V.
    EXPECT_EQ(held->planes->data[1], src.u.data() + rect.y / 2 * Planar420::kStride + rect.x / 2);
    EXPECT_EQ(held->planes->data[2], src.v.data() + rect.y / 2 * Planar420::kStride + rect.x / 2);
    auto packed = pack_nv12(src.yuv420p(), rect);
    ASSERT_TRUE(packed.has_value());
    // packed_nv12 turns the held planes into the same tight bytes as the direct pack.
    EXPECT_EQ(packed_nv12(*held), packed->bytes);
  }
  // A packed frame reads as its own bytes.
  const DecodedFrame plain{{1, 2, 3, 4, 5, 6}, 2, 2};
  // A 2x2 NV12 frame is 4 luma plus 2 chroma bytes, and a frame without planes reads as exactly
  // its bytes.
  EXPECT_EQ(packed_nv12(plain), plain.bytes);
  // The frame (and every copy of it) keeps the owner, and lets it go with the last copy.
  auto held = hold_planar(src.yuv420p(), CropRect{0, 0, 6, 4}, std::move(owner));
  ASSERT_TRUE(held.has_value());
  DecodedFrame copy = *held;
  // Replacing the value with an error destroys the held frame, but copy still holds the owner.
  held = std::unexpected(DecoderError{"dropped"});
  EXPECT_FALSE(watch.expired());
  // The loop's frames died with each iteration and owner was moved into hold_planar, so copy is
  // the last reference and clearing it releases the owner.
  copy = DecodedFrame{};
  EXPECT_TRUE(watch.expired());
}

// 4:4:4 has neither the NV12 copy nor the 4:2:0 interleave, so it goes through libswscale; flat
// planes make the expected bytes exact up to rounding.
TEST(Nv12Test, OtherFormatsGoThroughSwscale) {
  // A flat 4:4:4 picture keeps its values when converted.
  constexpr int kW = 8, kH = 4;
  std::vector<std::uint8_t> y(kW * kH, 81), u(kW * kH, 90), v(kW * kH, 240);
  PictureView p;
  p.format = AV_PIX_FMT_YUV444P;
  p.width = kW;
  p.height = kH;
  p.data[0] = y.data();
  p.data[1] = u.data();
  p.data[2] = v.data();
  p.linesize[0] = p.linesize[1] = p.linesize[2] = kW;
  // The test owns whatever conversion context pack_nv12 leaves in cache and frees it at the end.
  SwsContext* cache = nullptr;
  auto frame = pack_nv12(p, CropRect{2, 0, 6, 4}, &cache);
  ASSERT_TRUE(frame.has_value()) << frame.error().text;
  // A 6x4 crop of the 8-wide picture is 24 luma bytes plus 12 chroma bytes.
  ASSERT_EQ(frame->bytes.size(), 6u * 4 * 3 / 2);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(frame->bytes[i], 81, 1);
  // Chroma bytes alternate U then V.
  for (std::size_t i = 24; i < 36; i += 2) {
    EXPECT_NEAR(frame->bytes[i], 90, 1);
    EXPECT_NEAR(frame->bytes[i + 1], 240, 1);
  }
  sws_freeContext(cache);
}

TEST(Nv12Test, RefusesOversizedPicturesBadRectanglesAndUnreadableFormats) {
  const Planar420 src;
  struct Case {
    const char* name;
    PictureView view;
    CropRect rect;
  };
  PictureView wide = src.yuv420p();
  // Only the declared size changes; the buffers stay 6x4. kMaxPictureSide + 2 is the smallest even
  // side past the cap.
  wide.width = kMaxPictureSide + 2;
  PictureView tall = src.yuv420p();
  tall.height = kMaxPictureSide + 2;
  PictureView hardware = src.yuv420p();
  // AV_PIX_FMT_VAAPI is a hardware surface format with no system-memory planes for libswscale to
  // read.
  hardware.format = AV_PIX_FMT_VAAPI;
  // x = 2 with width 6 ends at 8, past the 6-wide picture; x = 1 is odd; 0x0 is empty.
  const Case cases[] = {
      {"wider than the cap", wide, CropRect{0, 0, 6, 4}},
      {"taller than the cap", tall, CropRect{0, 0, 6, 4}},
      {"rectangle leaves the picture", src.yuv420p(), CropRect{2, 0, 6, 4}},
      {"odd rectangle", src.yuv420p(), CropRect{1, 0, 4, 4}},
      {"empty rectangle", src.yuv420p(), CropRect{0, 0, 0, 0}},
      {"format with no conversion", hardware, CropRect{0, 0, 6, 4}},
  };
  for (const auto& c : cases) {
    auto frame = pack_nv12(c.view, c.rect);
    ASSERT_FALSE(frame.has_value()) << c.name;
    EXPECT_TRUE(frame.error().text.starts_with("decoder ProcessOutput: ")) << frame.error().text;
    // A null owner is enough, since every case is refused.
    auto held = hold_planar(c.view, c.rect, nullptr);
    ASSERT_FALSE(held.has_value()) << c.name;
    EXPECT_TRUE(held.error().text.starts_with("decoder ProcessOutput: ")) << held.error().text;
  }
  // Only planar 4:2:0 is held in place; NV12 and the rest are packed.
  PictureView nv12 = src.yuv420p();
  nv12.format = AV_PIX_FMT_NV12;
  // NV12 is refused here even though pack_nv12 accepts it.
  EXPECT_FALSE(hold_planar(nv12, CropRect{0, 0, 6, 4}, nullptr).has_value());
  PictureView full_range = src.yuv420p();
  full_range.format = AV_PIX_FMT_YUVJ420P;
  // YUVJ420P, full-range planar 4:2:0, is held like YUV420P.
  EXPECT_TRUE(hold_planar(full_range, CropRect{0, 0, 6, 4}, nullptr).has_value());
}

}  // namespace
}  // namespace quonvel::codec
