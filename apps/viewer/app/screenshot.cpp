/*
 * Turns the session's latest decoded picture into a PNG file. take_screenshot copies the frame
 * pointer and size out of the shared view state and packs the frame to NV12. It converts that to
 * RGB with nv12_to_rgb, and takes the folder from screenshot_folder and the name from
 * screenshot_stem. It then hands everything to save_screenshot, which makes the folder, claims a
 * fresh file name and encodes through libpng. Every outcome ends in a toast, and a saved file or
 * any failure also prints a console line.
 */
#include "viewer/app/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "codec/nv12.h"
#include "viewer/app/app.h"
#include "viewer/gpu/frame_math.h"

namespace quonvel::viewer::app {

namespace fs = std::filesystem;

std::vector<std::uint8_t> nv12_to_rgb(std::span<const std::uint8_t> nv12, std::uint32_t width,
                                      std::uint32_t height) {
  // Zero width or height yields an empty vector, the same result as too few bytes.
  if (width == 0 || height == 0) return {};
  // Sizes are widened to 64 bits so that width x height and the x3 RGB size cannot wrap in 32
  // bits.
  const std::uint64_t luma = std::uint64_t{width} * height;
  // The input needs the full luma plane plus half as much again for chroma: a 16 x 4 picture needs
  // 64 + 32 = 96 bytes.
  if (nv12.size() < luma + luma / 2) return {};
  std::vector<std::uint8_t> rgb(luma * 3);
  const std::uint8_t* chroma = nv12.data() + luma;
  // Clamping before the cast makes results above 255 or below 0 saturate rather than wrap; the
  // cast then truncates toward zero.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      const float y = nv12[std::uint64_t{r} * width + c];
      // Each chroma row serves two luma rows and each U,V pair serves two columns, so pixel (r, c)
      // uses the pair at width x (r/2) + even c. For width 16, r 3, c 5 that is 16 + 4 = 20, with
      // U at 20 and V at 21.
      const std::uint64_t i = std::uint64_t{width} * (r / 2) + (c & ~1u);
      // An odd size can put the last chroma pair past the plane: taken as neutral there.
      const bool inside = i + 1 < luma / 2;
      // Chroma is centred on 128, so neutral chroma adds nothing. For a 3 x 3 picture, luma is 9
      // and the chroma limit is 4; pixel (2,2) would read pair 5, so it stays grey.
      const float u = inside ? static_cast<float>(chroma[i]) - 128.0f : 0.0f;
      const float v = inside ? static_cast<float>(chroma[i + 1]) - 128.0f : 0.0f;
      std::uint8_t* out = &rgb[(std::uint64_t{r} * width + c) * 3];
      // Output rows are packed with no padding, three bytes per pixel in R, G, B order; encode_png
      // relies on this when it steps width x 3 bytes per row.
      out[0] = byte(y + 1.402f * v);
      out[1] = byte(y - 0.344136f * u - 0.714136f * v);
      out[2] = byte(y + 1.772f * u);
    }
  }
  return rgb;
}

fs::path screenshot_folder(const platform::EnvGetter& env) {
  fs::path base;
  // The known-folder lookup wins; an unset or empty HOME falls through to the working folder.
  if (auto pictures = platform::known_folder_path(4, env)) {
    base = *pictures;
  } else if (auto home = env("HOME"); home && !home->empty()) {
    base = fs::path(*home) / "Pictures";
  } else {
    base = ".";
  }
  return base / "quonvel";
}

std::string screenshot_stem(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets. Fields are zero-padded, so
  // tm_mon 8 prints as 09 and second 2 as 02. The time uses dashes, giving a name with no colons.
  return fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

namespace {

// Owns the libpng write and info structs for one encode. The destructor frees whatever was
// created, including when encode_png returns through the setjmp branch.
struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Installed as libpng's error handler. It stores the message in the string passed as the error
// pointer, then jumps back to the setjmp in encode_png instead of returning.
void png_error_to_jump(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message ? message : "PNG";
  png_longjmp(png, 1);
}

// Encodes to an open stream; the error's text, or empty on success.
std::string encode_png(FILE* out, std::span<const std::uint8_t> rgb, std::uint32_t width,
                       std::uint32_t height) {
  std::string error;
  PngWrite w;
  // &error is the error pointer that png_error_to_jump writes into; no warning handler is given.
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_error_to_jump, nullptr);
  if (!w.png) return "png_create_write_struct";
  w.info = png_create_info_struct(w.png);
  if (!w.info) return "png_create_info_struct";
  // setjmp returns 0 on the first pass. A libpng error comes back here with nonzero and returns
  // the stored message, or "PNG" if none was stored.
  if (setjmp(png_jmpbuf(w.png))) return error.empty() ? "PNG" : error;
  png_init_io(w.png, out);
  // 8 bits per channel, RGB, no interlace: this matches the three-byte pixels that nv12_to_rgb
  // produces.
  png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (std::uint32_t r = 0; r < height; ++r) {
    // libpng takes a non-const row pointer, hence the cast; rows are width x 3 bytes apart.
    png_write_row(w.png, const_cast<png_bytep>(rgb.data() + std::size_t{r} * width * 3));
  }
  png_write_end(w.png, nullptr);
  return {};
}

}  // namespace

std::expected<fs::path, ScreenshotError> save_screenshot(const fs::path& folder,
                                                         const std::string& stem,
                                                         std::span<const std::uint8_t> rgb,
                                                         std::uint32_t width,
                                                         std::uint32_t height) {
  std::error_code ec;
  // Parents are created too. An existing folder is not an error, but an existing non-folder fails
  // the is_directory check.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    return std::unexpected(ScreenshotError{ScreenshotError::Kind::Folder,
                                           ec ? ec.message() : std::string("not a folder")});
  }
  // A new file only, never through a link: a name taken (also within the same second) gets
  // the next free number.
  fs::path file;
  int fd = -1;
  // Tries the bare stem, then " (2)" up to " (999)". EEXIST moves on to the next name; any other
  // open error ends the call.
  for (int n = 1; n < 1000 && fd < 0; ++n) {
    file = folder / (n == 1 ? stem + ".png" : fmt::format("{} ({}).png", stem, n));
    // O_EXCL fails on any existing name, a link included, so an existing file or link is never
    // opened. Mode 0600 grants read and write to the owner only, before the umask.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return std::unexpected(
          ScreenshotError{ScreenshotError::Kind::Write,
                          fmt::format("{}: {}", file.string(), std::strerror(errno))});
    }
  }
  // Every name up to " (999)" already existed.
  if (fd < 0) {
    return std::unexpected(ScreenshotError{ScreenshotError::Kind::Write, "no free file name"});
  }
  // If wrapping the descriptor fails, it is closed and the empty new file is removed.
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    fs::remove(file, ec);
    return std::unexpected(ScreenshotError{ScreenshotError::Kind::Write, std::strerror(errno)});
  }
  // Full buffering with an 8 KiB buffer.
  std::setvbuf(out, nullptr, _IOFBF, 8192);
  std::string error = encode_png(out, rgb, width, height);
  // Flush and close are checked too, because buffered bytes reach the file only there; the first
  // error found is the one kept.
  if (std::fflush(out) != 0 && error.empty()) error = std::strerror(errno);
  if (std::fclose(out) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) {
    fs::remove(file, ec);  // no half-written picture is left behind
    return std::unexpected(ScreenshotError{ScreenshotError::Kind::Write, error});
  }
  return file;
}

void take_screenshot(App& app) {
  std::shared_ptr<const codec::DecodedFrame> frame;
  std::uint32_t w = 0, h = 0;
  // Without a session or a view the frame stays null, and the no-video toast follows.
  if (app.session && app.session->view) {
    // Only the frame pointer and size are copied inside with(); the conversion runs afterwards on
    // the shared frame.
    app.session->view->with([&](const pipeline::SessionViewState& v) {
      frame = v.frame;
      w = v.width;
      h = v.height;
    });
  }
  const Instant now = app.now();
  const std::vector<std::uint8_t> nv12 =
      frame ? codec::packed_nv12(*frame) : std::vector<std::uint8_t>{};
  // The packed bytes must hold a full w x h NV12 picture; anything less is treated as no video.
  if (!frame || w == 0 || h == 0 || nv12.size() < gpu::nv12_size(w, h)) {
    gui::show_toast_str(app.ui, "스크린샷: 아직 영상이 없습니다.", now);
    return;
  }
  const fs::path folder = screenshot_folder([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  // The wall clock comes from the app's clock and is turned into local time for the name;
  // localtime_r writes into local rather than a shared static result.
  const std::time_t t = std::chrono::system_clock::to_time_t(app.clock().wall_now());
  std::tm local{};
  ::localtime_r(&t, &local);
  std::vector<std::uint8_t> rgb = nv12_to_rgb(nv12, w, h);
  if (rgb.empty()) {
    std::fputs("스크린샷 변환 실패\n", stderr);
    gui::show_toast_str(app.ui, "스크린샷 변환에 실패했습니다.", now);
    return;
  }
  auto saved = save_screenshot(folder, screenshot_stem(local), rgb, w, h);
  if (saved) {
    std::fputs(fmt::format("스크린샷 저장: {}\n", saved->string()).c_str(), stdout);
    std::fflush(stdout);
    gui::show_toast(app.ui, fmt::format("위치: {} 에 저장했습니다.", saved->string()), now);
  } else if (saved.error().kind == ScreenshotError::Kind::Folder) {
    std::fputs(fmt::format("스크린샷 폴더 생성 실패: {}\n", saved.error().text).c_str(), stderr);
    gui::show_toast_str(app.ui, "스크린샷 저장 실패: 폴더를 만들 수 없습니다.", now);
  } else {
    std::fputs(fmt::format("스크린샷 저장 실패: {}\n", saved.error().text).c_str(), stderr);
    gui::show_toast_str(app.ui, "스크린샷 저장에 실패했습니다.", now);
  }
}

}  // namespace quonvel::viewer::app
