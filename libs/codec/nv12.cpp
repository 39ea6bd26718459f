#include "codec/nv12.h"

#include <cstddef>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace quonvel::codec {
namespace {

constexpr std::int64_t even_down(std::int64_t v) { return v & ~std::int64_t{1}; }

DecoderError output_error(std::string detail) {
  return DecoderError{"decoder ProcessOutput: " + std::move(detail)};
}

const char* format_name(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name ? name : "unknown";
}

// The frame's bytes are appended row by row into reserved capacity, so the 3 MB of a 1080p
// picture are written once (a sized vector would zero them first).
void append_rows(std::vector<std::uint8_t>& out, std::size_t row_bytes, std::size_t rows,
                 const std::uint8_t* src, std::ptrdiff_t stride) {
  for (std::size_t r = 0; r < rows; ++r) {
    out.insert(out.end(), src, src + row_bytes);
    src += stride;
  }
}

// Kept as a plain loop over bytes: g++ vectorises it, which keeps the packing near memcpy speed.
void append_interleaved_rows(std::vector<std::uint8_t>& out, std::size_t pairs, std::size_t rows,
                             const std::uint8_t* u, std::ptrdiff_t u_stride, const std::uint8_t* v,
                             std::ptrdiff_t v_stride) {
  std::uint8_t row[2 * kMaxPictureSide];
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < pairs; ++i) {
      row[2 * i] = u[i];
      row[2 * i + 1] = v[i];
    }
    out.insert(out.end(), row, row + 2 * pairs);
    u += u_stride;
    v += v_stride;
  }
}

// Converts the whole picture to NV12 with libswscale, then packs `rect` of the result.
std::expected<DecodedFrame, DecoderError> pack_through_swscale(const PictureView& picture,
                                                               CropRect rect,
                                                               SwsContext** sws_cache) {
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
  return pack_nv12(nv12, rect, nullptr);
}

}  // namespace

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
  return CropRect{0, 0, frame_width & ~1u, frame_height & ~1u};
}

std::expected<DecodedFrame, DecoderError> pack_nv12(const PictureView& picture, CropRect rect,
                                                    SwsContext** sws_cache) {
  if (picture.width > kMaxPictureSide || picture.height > kMaxPictureSide) {
    return std::unexpected(
        output_error(fmt::format("picture {}x{} exceeds {}x{}", picture.width, picture.height,
                                 kMaxPictureSide, kMaxPictureSide)));
  }
  const std::uint64_t right = std::uint64_t{rect.x} + rect.width;
  const std::uint64_t bottom = std::uint64_t{rect.y} + rect.height;
  if (rect.width == 0 || rect.height == 0 || right > picture.width || bottom > picture.height ||
      ((rect.x | rect.y | rect.width | rect.height) & 1u) != 0) {
    return std::unexpected(output_error(
        fmt::format("visible area {}x{} at ({}, {}) does not fit the {}x{} picture", rect.width,
                    rect.height, rect.x, rect.y, picture.width, picture.height)));
  }

  const std::size_t w = rect.width;
  const std::size_t h = rect.height;
  const std::size_t luma = w * h;  // at most 8192 * 8192, checked above
  DecodedFrame frame{{}, rect.width, rect.height};
  switch (picture.format) {
    case AV_PIX_FMT_NV12:
      frame.bytes.reserve(luma + luma / 2);
      append_rows(frame.bytes, w, h,
                  picture.data[0] + std::ptrdiff_t{picture.linesize[0]} * rect.y + rect.x,
                  picture.linesize[0]);
      append_rows(frame.bytes, w, h / 2,
                  picture.data[1] + std::ptrdiff_t{picture.linesize[1]} * (rect.y / 2) + rect.x,
                  picture.linesize[1]);
      return frame;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      frame.bytes.reserve(luma + luma / 2);
      append_rows(frame.bytes, w, h,
                  picture.data[0] + std::ptrdiff_t{picture.linesize[0]} * rect.y + rect.x,
                  picture.linesize[0]);
      append_interleaved_rows(
          frame.bytes, w / 2, h / 2,
          picture.data[1] + std::ptrdiff_t{picture.linesize[1]} * (rect.y / 2) + rect.x / 2,
          picture.linesize[1],
          picture.data[2] + std::ptrdiff_t{picture.linesize[2]} * (rect.y / 2) + rect.x / 2,
          picture.linesize[2]);
      return frame;
    default:
      return pack_through_swscale(picture, rect, sws_cache);
  }
}

}  // namespace quonvel::codec
