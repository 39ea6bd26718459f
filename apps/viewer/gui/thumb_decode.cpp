#include "viewer/gui/thumb_decode.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace quonvel::viewer::gui {

namespace {

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->bytes.size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

void quiet_warning(png_structp, png_const_charp) {}
// Bytes from the PC that do not decode are an ordinary outcome: no message, only the return.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's read state; freed however the read ends.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct Header {
  std::uint32_t width = 0, height = 0;
  bool interlaced = false;
};

// Reads the header and sets the transforms to 8-bit RGBA. libpng reports errors by longjmp:
// this frame and read_rows hold no object with a destructor between setjmp and the return.
bool read_header(PngRead& r, Header& h) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_info(r.png, r.info);
  h.width = png_get_image_width(r.png, r.info);
  h.height = png_get_image_height(r.png, r.info);
  h.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  if (h.interlaced) (void)png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  return png_get_rowbytes(r.png, r.info) == static_cast<png_size_t>(h.width) * 4;
}

// Reads `rows` rows of the picture: each into `row` (width × 4 bytes), then `take(y)`.
template <typename Take>
bool read_rows(PngRead& r, std::uint32_t rows, std::uint8_t* row, Take& take) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  for (std::uint32_t y = 0; y < rows; ++y) {
    png_read_row(r.png, row, nullptr);
    take(y);
  }
  return true;
}

}  // namespace

std::optional<RgbaImage> decode_png_within(std::span<const std::uint8_t> png,
                                           std::uint32_t max_width, std::uint32_t max_height) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0 || max_width == 0 || max_height == 0)
    return std::nullopt;
  PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (!r.png) return std::nullopt;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return std::nullopt;
  png_set_user_limits(r.png, kThumbSourceMaxSide, kThumbSourceMaxSide);
  MemoryReader reader{png};
  png_set_read_fn(r.png, &reader, read_from_memory);
  Header h;
  if (!read_header(r, h) || h.width == 0 || h.height == 0) return std::nullopt;

  // The output size: the picture scaled down to fit the box.
  const double scale = std::min(
      {1.0, static_cast<double>(max_width) / h.width, static_cast<double>(max_height) / h.height});
  RgbaImage out;
  out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h.width * scale));
  out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h.height * scale));
  // An interlaced picture comes in passes over the whole image: only one that needs no
  // shrinking is read (into the result itself).
  if (h.interlaced && (out.width != h.width || out.height != h.height)) return std::nullopt;
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);

  if (h.interlaced) {
    std::vector<png_bytep> rows(h.height);
    for (std::uint32_t y = 0; y < h.height; ++y)
      rows[y] = out.rgba.data() + std::size_t{y} * h.width * 4;
    const int passes = png_set_interlace_handling(r.png);
    auto none = [](std::uint32_t) {};
    // Each pass reads every row into its place in the result, over what the earlier passes left.
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < h.height; ++y) {
        if (!read_rows(r, 1, rows[y], none)) return std::nullopt;
      }
    }
    return out;
  }

  // Each output pixel averages the source pixels that fall in it: columns by `xs`, rows by the
  // source rows mapped to the output row being filled.
  std::vector<std::uint32_t> col_of(h.width);
  for (std::uint32_t x = 0; x < h.width; ++x) {
    col_of[x] = std::min(out.width - 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) *
                                                                   out.width / h.width));
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(h.width) * 4);
  std::vector<std::uint32_t> sum(static_cast<std::size_t>(out.width) * 4, 0);
  std::vector<std::uint32_t> count(out.width, 0);
  std::uint32_t out_y = 0;
  auto flush = [&] {
    std::uint8_t* dst = out.rgba.data() + std::size_t{out_y} * out.width * 4;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t n = std::max<std::uint32_t>(count[x], 1);
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(sum[x * 4 + c] / n);
    }
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(count.begin(), count.end(), 0);
  };
  auto take = [&](std::uint32_t y) {
    const auto target =
        std::min(out.height - 1,
                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * out.height / h.height));
    if (target != out_y) {
      flush();
      out_y = target;
    }
    for (std::uint32_t x = 0; x < h.width; ++x) {
      const std::uint32_t o = col_of[x];
      for (int c = 0; c < 4; ++c) sum[o * 4 + c] += row[x * 4 + c];
      ++count[o];
    }
  };
  if (!read_rows(r, h.height, row.data(), take)) return std::nullopt;
  flush();
  return out;
}

}  // namespace quonvel::viewer::gui
