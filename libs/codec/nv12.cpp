/*
 * Turns a decoded picture into a DecodedFrame of even size. choose_crop and visible_rect reduce
 * the stream's crop to an even rectangle, and check_rect rejects one that does not fit. pack_nv12
 * copies NV12 and planar 4:2:0 rows straight into tightly packed NV12 using cache-bypassing stores
 * and then fences them. Any other format is converted by libswscale into a temporary NV12 image,
 * which goes back through pack_nv12. hold_planar passes planar 4:2:0 on without copying, and
 * packed_nv12 later packs such a frame when bytes are needed.
 */
#include "codec/nv12.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace quonvel::codec {
namespace {

// Clears the low bit: 7 becomes 6, and 6 stays 6.
constexpr std::int64_t even_down(std::int64_t v) { return v & ~std::int64_t{1}; }

DecoderError output_error(std::string detail) {
  return DecoderError{"decoder ProcessOutput: " + std::move(detail)};
}

const char* format_name(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name ? name : "unknown";
}

// A picture's rows are written with non-temporal stores: a 1080p picture is 3 MB, and stores
// that go around the caches neither read each destination line in first nor push the decoder's
// reference pictures out of them. Heads and tails that are not 16-byte aligned are written
// plainly; pack_nv12 fences the stores before the picture is handed on.
void stream_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
#if defined(__SSE2__)
  // The head loop copies single bytes until dst is 16-byte aligned, the loop below streams 16
  // bytes at a time, and memcpy writes the remaining tail. Without SSE2 the memcpy copies the
  // whole row.
  while (n > 0 && (reinterpret_cast<std::uintptr_t>(dst) & 15) != 0) {
    *dst++ = *src++;
    --n;
  }
  for (; n >= 16; n -= 16, dst += 16, src += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  }
#endif
  std::memcpy(dst, src, n);
}

// One NV12 chroma row from a U row and a V row of `pairs` samples each.
void stream_interleaved_row(std::uint8_t* dst, const std::uint8_t* u, const std::uint8_t* v,
                            std::size_t pairs) {
  // Example: 10 pairs with dst 4 bytes past a 16-byte boundary. Six pairs (12 bytes) are written
  // plainly to reach the boundary, fewer than 16 pairs remain, so the last 4 pairs go through the
  // tail loop. Each vector step interleaves 16 U and 16 V samples into 32 bytes.
  std::size_t i = 0;
#if defined(__SSE2__)
  // Rows start at even offsets, so whole pairs reach the 16-byte boundary.
  for (; i < pairs && (reinterpret_cast<std::uintptr_t>(dst + 2 * i) & 15) != 0; ++i) {
    dst[2 * i] = u[i];
    dst[2 * i + 1] = v[i];
  }
  // Checked again because the head loop stops when it runs out of pairs, not only when dst becomes
  // aligned.
  if ((reinterpret_cast<std::uintptr_t>(dst + 2 * i) & 15) == 0) {
    for (; i + 16 <= pairs; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, b));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
  }
#endif
  for (; i < pairs; ++i) {
    dst[2 * i] = u[i];
    dst[2 * i + 1] = v[i];
  }
}

// Destination rows lie back to back, row_bytes apart, while source rows are `stride` bytes apart.
void stream_rows(std::uint8_t* dst, std::size_t row_bytes, std::size_t rows,
                 const std::uint8_t* src, std::ptrdiff_t stride) {
  for (std::size_t r = 0; r < rows; ++r, dst += row_bytes, src += stride) {
    stream_row(dst, src, row_bytes);
  }
}

void stream_interleaved_rows(std::uint8_t* dst, std::size_t pairs, std::size_t rows,
                             const std::uint8_t* u, std::ptrdiff_t u_stride, const std::uint8_t* v,
                             std::ptrdiff_t v_stride) {
  // Each output row holds U,V pairs, so dst moves 2 * pairs bytes per row.
  for (std::size_t r = 0; r < rows; ++r, dst += 2 * pairs, u += u_stride, v += v_stride) {
    stream_interleaved_row(dst, u, v, pairs);
  }
}

// Streaming stores are weakly ordered; the fence places them before any later store that hands the
// picture to another thread. Without SSE2 only ordinary stores were made, so nothing is needed.
void fence_streamed_stores() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Converts the whole picture to NV12 with libswscale, then packs `rect` of the result.
std::expected<DecodedFrame, DecoderError> pack_through_swscale(const PictureView& picture,
                                                               CropRect rect,
                                                               SwsContext** sws_cache,
                                                               std::vector<std::uint8_t> storage) {
  // A caller's cache slot keeps the context for the next picture; without one a local context is
  // built and freed after this picture.
  if (!sws_isSupportedInput(picture.format)) {
    return std::unexpected(
        output_error(fmt::format("no NV12 conversion from {}", format_name(picture.format))));
  }
  const int w = static_cast<int>(picture.width);
  const int h = static_cast<int>(picture.height);
  SwsContext* local = nullptr;
  SwsContext** slot = sws_cache ? sws_cache : &local;
  *slot = sws_getCachedContext(*slot, w, h, picture.format, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
  if (*slot == nullptr) {
    return std::unexpected(
        output_error(fmt::format("no NV12 conversion from {}", format_name(picture.format))));
  }
  // Strides rounded up to 64 so libswscale's vector code may write whole blocks.
  const int stride = (w + 1 + 63) & ~63;
  // An odd height rounds the chroma rows up, so 1081 rows give 541.
  const std::size_t chroma_rows = (static_cast<std::size_t>(h) + 1) / 2;
  std::vector<std::uint8_t> temp(static_cast<std::size_t>(stride) * (h + chroma_rows));
  std::uint8_t* dst[4] = {temp.data(), temp.data() + static_cast<std::size_t>(stride) * h, nullptr,
                          nullptr};
  int dst_stride[4] = {stride, stride, 0, 0};
  const int rows = sws_scale(*slot, picture.data, picture.linesize, 0, h, dst, dst_stride);
  if (local) sws_freeContext(local);
  if (rows <= 0) {
    return std::unexpected(
        output_error(fmt::format("conversion from {} failed", format_name(picture.format))));
  }
  PictureView nv12;
  nv12.format = AV_PIX_FMT_NV12;
  nv12.width = picture.width;
  nv12.height = picture.height;
  nv12.data[0] = dst[0];
  nv12.data[1] = dst[1];
  nv12.linesize[0] = stride;
  nv12.linesize[1] = stride;
  // The NV12 result re-enters pack_nv12, which checks the rectangle and copies `rect` into the
  // caller's storage. It needs no cache.
  return pack_nv12(nv12, rect, nullptr, std::move(storage));
}

}  // namespace

// Negative offsets and empty sizes are rejected, each value is rounded down to even, and anything
// that leaves the frame is rejected. A result equal to the whole frame counts as no crop. Example:
// (1, 1, 1919, 1079) in 1920 x 1080 becomes (0, 0, 1918, 1078).
std::optional<CropRect> choose_crop(std::uint32_t frame_width, std::uint32_t frame_height,
                                    const std::optional<Aperture>& aperture) {
  if (!aperture) return std::nullopt;
  const Aperture& a = *aperture;
  if (a.x < 0 || a.y < 0 || a.width <= 0 || a.height <= 0) return std::nullopt;
  const std::int64_t x = even_down(a.x);
  const std::int64_t y = even_down(a.y);
  const std::int64_t w = even_down(a.width);
  const std::int64_t h = even_down(a.height);
  if (w == 0 || h == 0) return std::nullopt;
  // Written as differences so huge offsets cannot overflow.
  if (x > frame_width || w > frame_width - x) return std::nullopt;
  if (y > frame_height || h > frame_height - y) return std::nullopt;
  if (x == 0 && y == 0 && w == frame_width && h == frame_height) return std::nullopt;
  return CropRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                  static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

CropRect visible_rect(std::uint32_t frame_width, std::uint32_t frame_height,
                      const std::optional<CropRect>& crop) {
  if (crop) return *crop;
  // With no crop the whole frame is used, minus an odd last column or row: 1921 x 1081 becomes
  // 1920 x 1080.
  return CropRect{0, 0, frame_width & ~1u, frame_height & ~1u};
}

namespace {

// Why `rect` of `picture` cannot be shown, if it cannot.
std::optional<DecoderError> check_rect(const PictureView& picture, CropRect rect) {
  // Oversized pictures are rejected first. The rectangle must then be non-empty, lie inside the
  // picture (edges summed in 64 bits), and have four even values, which the 4:2:0 chroma halving
  // below relies on.
  if (picture.width > kMaxPictureSide || picture.height > kMaxPictureSide) {
    return output_error(fmt::format("picture {}x{} exceeds {}x{}", picture.width, picture.height,
                                    kMaxPictureSide, kMaxPictureSide));
  }
  const std::uint64_t right = std::uint64_t{rect.x} + rect.width;
  const std::uint64_t bottom = std::uint64_t{rect.y} + rect.height;
  if (rect.width == 0 || rect.height == 0 || right > picture.width || bottom > picture.height ||
      ((rect.x | rect.y | rect.width | rect.height) & 1u) != 0) {
    return output_error(fmt::format("visible area {}x{} at ({}, {}) does not fit the {}x{} picture",
                                    rect.width, rect.height, rect.x, rect.y, picture.width,
                                    picture.height));
  }
  return std::nullopt;
}

bool planar_420(AVPixelFormat format) {
  // YUVJ420P has the same plane layout as YUV420P.
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

// No pixel is copied. Each plane pointer moves to the rectangle's corner, halved for the chroma
// planes, and the caller's `owner` keeps the memory alive.
std::expected<DecodedFrame, DecoderError> hold_planar(const PictureView& picture, CropRect rect,
                                                      std::shared_ptr<const void> owner) {
  if (!planar_420(picture.format)) {
    return std::unexpected(
        output_error(fmt::format("{} is not planar 4:2:0", format_name(picture.format))));
  }
  if (auto error = check_rect(picture, rect)) return std::unexpected(std::move(*error));
  PicturePlanes planes;
  for (int i = 0; i < 3; ++i) {
    // Chroma planes are half the size both ways; the rectangle's corner is even.
    const std::uint32_t x = i == 0 ? rect.x : rect.x / 2;
    const std::uint32_t y = i == 0 ? rect.y : rect.y / 2;
    planes.data[i] = picture.data[i] + std::ptrdiff_t{picture.linesize[i]} * y + x;
    planes.stride[i] = picture.linesize[i];
  }
  planes.owner = std::move(owner);
  return DecodedFrame{{}, rect.width, rect.height, std::move(planes)};
}

std::vector<std::uint8_t> packed_nv12(const DecodedFrame& frame) {
  // A packed frame is returned as a copy of its bytes. A planar one is packed whole through the
  // YUV420P path, since its pointers already start at the visible corner. A packing failure gives
  // an empty vector.
  if (!frame.planes) return frame.bytes;
  PictureView view;
  view.format = AV_PIX_FMT_YUV420P;
  view.width = frame.width;
  view.height = frame.height;
  for (int i = 0; i < 3; ++i) {
    view.data[i] = frame.planes->data[i];
    view.linesize[i] = frame.planes->stride[i];
  }
  auto packed = pack_nv12(view, CropRect{0, 0, frame.width, frame.height});
  return packed ? std::move(packed->bytes) : std::vector<std::uint8_t>{};
}

std::expected<DecodedFrame, DecoderError> pack_nv12(const PictureView& picture, CropRect rect,
                                                    SwsContext** sws_cache,
                                                    std::vector<std::uint8_t> storage) {
  // Every path is checked here, including the swscale path, whose result comes back through this
  // function.
  if (auto error = check_rect(picture, rect)) return std::unexpected(std::move(*error));

  const std::size_t w = rect.width;
  const std::size_t h = rect.height;
  const std::size_t luma = w * h;  // at most 8192 * 8192, checked above
  DecodedFrame frame{std::move(storage), rect.width, rect.height};
  const auto* y = picture.data[0] + std::ptrdiff_t{picture.linesize[0]} * rect.y + rect.x;
  switch (picture.format) {
    case AV_PIX_FMT_NV12:
      // Sized, not reserved: a buffer given back by an earlier picture of this size is written
      // over without being cleared first (only new memory is zeroed).
      frame.bytes.resize(luma + luma / 2);
      stream_rows(frame.bytes.data(), w, h, y, picture.linesize[0]);
      // NV12 chroma rows hold interleaved U,V bytes, so the even rect.x is also the byte offset of
      // the first pair. The rows are w bytes long and there are h / 2 of them.
      stream_rows(frame.bytes.data() + luma, w, h / 2,
                  picture.data[1] + std::ptrdiff_t{picture.linesize[1]} * (rect.y / 2) + rect.x,
                  picture.linesize[1]);
      fence_streamed_stores();
      return frame;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      frame.bytes.resize(luma + luma / 2);
      stream_rows(frame.bytes.data(), w, h, y, picture.linesize[0]);
      // Planar chroma has half the samples per row, so the rectangle gives w / 2 pairs starting at
      // rect.x / 2 in each of the U and V rows.
      stream_interleaved_rows(
          frame.bytes.data() + luma, w / 2, h / 2,
          picture.data[1] + std::ptrdiff_t{picture.linesize[1]} * (rect.y / 2) + rect.x / 2,
          picture.linesize[1],
          picture.data[2] + std::ptrdiff_t{picture.linesize[2]} * (rect.y / 2) + rect.x / 2,
          picture.linesize[2]);
      fence_streamed_stores();
      return frame;
    default:
      // Any other format goes through libswscale, and the storage moves with it.
      return pack_through_swscale(picture, rect, sws_cache, std::move(frame.bytes));
  }
}

}  // namespace quonvel::codec
