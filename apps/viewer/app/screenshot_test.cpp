// Screenshots: the colour conversion against the formula on colour bars, new files only (a
// taken name gets a number, a link is never followed), and the whole request from the toolbar.

#include "viewer/app/screenshot.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "codec/nv12.h"
#include "viewer/app/app.h"
#include "viewer/gui/icons.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty vector, which the later comparisons
// catch.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The conversion's formula, written out once more in doubles.
std::array<int, 3> expected_rgb(int y, int u, int v) {
  // Truncates like the code under test, so any difference comes only from float versus double
  // rounding.
  auto clamp = [](double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0)); };
  const double cu = u - 128, cv = v - 128;
  return {clamp(y + 1.402 * cv), clamp(y - 0.344136 * cu - 0.714136 * cv), clamp(y + 1.772 * cu)};
}

// Chroma is set per 2-pixel bar, so each U,V pair covers exactly one bar and no pixel mixes two
// colours.
TEST(Screenshot, Nv12ColourBarsFollowTheFormula) {
  // Eight 2-pixel-wide bars of studio colours, 16 x 4 pixels.
  const std::array<std::array<int, 3>, 8> bars = {{{235, 128, 128},
                                                   {210, 16, 146},
                                                   {170, 166, 16},
                                                   {145, 54, 34},
                                                   {106, 202, 222},
                                                   {81, 90, 240},
                                                   {41, 240, 110},
                                                   {16, 128, 128}}};
  const std::uint32_t w = 16, h = 4;
  // 16 x 4 x 3 / 2 = 96 bytes: 64 of luma, then 32 of interleaved chroma for two chroma rows.
  std::vector<std::uint8_t> nv12(w * h * 3 / 2);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) nv12[r * w + c] = bars[c / 2][0];
  }
  for (std::uint32_t r = 0; r < h / 2; ++r) {
    for (std::uint32_t c = 0; c < w; c += 2) {
      // Chroma row r starts at w x h + r x w; even offsets hold U and odd offsets hold V of bar
      // c/2.
      nv12[w * h + r * w + c] = bars[c / 2][1];
      nv12[w * h + r * w + c + 1] = bars[c / 2][2];
    }
  }
  const auto rgb = nv12_to_rgb(nv12, w, h);
  ASSERT_EQ(rgb.size(), w * h * 3);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      const auto want = expected_rgb(bars[c / 2][0], bars[c / 2][1], bars[c / 2][2]);
      for (int k = 0; k < 3; ++k) {
        // A tolerance of 1 covers float arithmetic landing on the other side of a whole number
        // before truncation.
        EXPECT_NEAR(rgb[(r * w + c) * 3 + k], want[k], 1) << r << "," << c << "," << k;
      }
    }
  }
  // The grey bars stay grey (no colour added); too few bytes give nothing.
  EXPECT_EQ((std::array{rgb[0], rgb[1], rgb[2]}), (std::array<std::uint8_t, 3>{235, 235, 235}));
  // The last column belongs to bar 7, luma 16 with neutral chroma, so all three channels are 16.
  EXPECT_EQ((std::array{rgb[(w - 1) * 3], rgb[(w - 1) * 3 + 1], rgb[(w - 1) * 3 + 2]}),
            (std::array<std::uint8_t, 3>{16, 16, 16}));
  // Being one byte short of 96 already fails the size check.
  EXPECT_TRUE(nv12_to_rgb(std::span(nv12).first(nv12.size() - 1), w, h).empty());
  EXPECT_TRUE(nv12_to_rgb(nv12, 0, h).empty());
}

TEST(Screenshot, NamesAndFolders) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon 8 must print as month 09, and tm_sec 2 below as 02: this checks the offset and the zero
  // padding.
  t.tm_mon = 8;
  t.tm_mday = 10;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 2;
  EXPECT_EQ(screenshot_stem(t), "2026-09-10 14-30-02");

  base::testing::TempDir home;
  fs::create_directories(home.path() / "Bilder");
  fs::create_directories(home.path() / ".config");
  // A settings file with a pictures entry under the temporary home; the expected folder below
  // shows that the lookup follows it.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  // Only HOME is answered; every other name reads as unset.
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.path().string();
    return std::nullopt;
  };
  EXPECT_EQ(screenshot_folder(env), home.path() / "Bilder" / "quonvel");
  auto no_pictures = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/nonexistent-home";
    return std::nullopt;
  };
  // The expected path is the HOME/Pictures fallback, although that folder does not exist;
  // screenshot_folder does not check for it.
  EXPECT_EQ(screenshot_folder(no_pictures), fs::path("/nonexistent-home/Pictures/quonvel"));
  // With nothing set at all, the result is the working folder.
  EXPECT_EQ(screenshot_folder([](const char*) { return std::optional<std::string>(); }),
            fs::path("./quonvel"));
}

TEST(Screenshot, NeverReplacesAFileNorFollowsALink) {
  base::testing::TempDir dir;
  const fs::path folder = dir.path() / "a" / "quonvel";
  // 4 x 2 pixels x 3 bytes, every byte 200.
  const std::vector<std::uint8_t> rgb(4 * 2 * 3, 200);
  // Neither the folder nor its parent "a" exists yet; save_screenshot creates both.
  auto first = save_screenshot(folder, "2026-09-10 14-30-12", rgb, 4, 2);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, folder / "2026-09-10 14-30-12.png");
  // Decoding the file back checks that it is a readable PNG of the given size.
  auto png = gui::decode_png(read_bytes(*first));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 4u);
  EXPECT_EQ(png->height, 2u);
  // The same second again: " (2)", then " (3)" past a link that points elsewhere.
  auto second = save_screenshot(folder, "2026-09-10 14-30-12", rgb, 4, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder / "2026-09-10 14-30-12 (2).png");
  const fs::path target = dir.path() / "victim.txt";
  std::ofstream(target) << "keep";
  // A link at the " (3)" name counts as taken under O_EXCL, so the third save moves on to " (4)".
  fs::create_symlink(target, folder / "2026-09-10 14-30-12 (3).png");
  auto third = save_screenshot(folder, "2026-09-10 14-30-12", rgb, 4, 2);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, folder / "2026-09-10 14-30-12 (4).png");
  // The link's target still holds its four bytes, so nothing was written through the link.
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  // The same input gives the same bytes, so the numbered file is a full copy, not a partial one.
  EXPECT_EQ(read_bytes(*first), read_bytes(*second));

  // A folder that cannot be made is the folder's error.
  std::ofstream(dir.path() / "file") << "x";
  // A regular file where a folder must go makes create_directories fail; this is reported as
  // Kind::Folder, and nothing is written.
  auto blocked = save_screenshot(dir.path() / "file" / "quonvel", "n", rgb, 4, 2);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ScreenshotError::Kind::Folder);
}

// HOME pointed at a temporary folder with a "Pictures" folder and no settings, for the time of
// a test; HOME is put back at the end.
class PicturesHome {
 public:
  // Saves HOME for the destructor, then points HOME and XDG_CONFIG_HOME into the temporary folder.
  // The .config folder is never created, so it holds no settings.
  PicturesHome() {
    const char* old_home = std::getenv("HOME");
    saved_home_ = old_home ? old_home : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
    // Pictures exists, so the tests can list the saved file under dir/Pictures/quonvel.
    fs::create_directories(dir_.path() / "Pictures");
  }
  // The environment is restored in the body, before dir_ is destroyed, since members are destroyed
  // after the destructor body runs.
  ~PicturesHome() {
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", saved_home_.c_str(), 1);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  base::testing::TempDir dir_;
  std::string saved_home_;
};

TEST(Screenshot, ToolbarRequestSavesThePictureOrSaysThereIsNone) {
  PicturesHome home;
  base::testing::FakeClock clock;
  App app(clock, AppConfig{"127.0.0.1", 9443, 9444});
  // With no session, take_screenshot stops at the no-video toast and writes no file.
  take_screenshot(app);
  EXPECT_EQ(app.ui.toast.text, std::optional<std::string>("스크린샷: 아직 영상이 없습니다."));

  ConnectedSession s;
  s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  s.view->with([](pipeline::SessionViewState& v) {
    v.width = 64;
    v.height = 36;
    // Every byte is 128, a mid grey with neutral chroma; 64 x 36 x 3 / 2 = 3456 bytes is exactly
    // one NV12 picture.
    v.frame = std::make_shared<codec::DecodedFrame>(
        codec::DecodedFrame{std::vector<std::uint8_t>(64 * 36 * 3 / 2, 128), 64, 36});
  });
  app.session = std::move(s);
  ::testing::internal::CaptureStdout();
  take_screenshot(app);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const fs::path folder = home.path() / "Pictures" / "quonvel";
  std::vector<fs::path> files(fs::directory_iterator(folder), fs::directory_iterator{});
  // Exactly one file proves a single save and gives the name for the console-line and toast
  // checks.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(out.find("스크린샷 저장: " + files[0].string()), std::string::npos);
  EXPECT_EQ(app.ui.toast.text, "위치: " + files[0].string() + " 에 저장했습니다.");
  auto png = gui::decode_png(read_bytes(files[0]));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 64u);
  EXPECT_EQ(png->height, 36u);
}

// A picture still in the decoder's planar frame is saved as the very file its NV12 form gives.
TEST(Screenshot, PlanarPictureSavesTheSameFileAsItsNv12Form) {
  PicturesHome home;
  // A stride of 80 against a width of 64 leaves 16 padding bytes per row, which the planar path
  // must skip to match.
  constexpr std::uint32_t kW = 64, kH = 36, kStride = 80;
  std::vector<std::uint8_t> nv12(kW * kH * 3 / 2);
  // A fixed seed gives random but repeatable bytes, so luma and chroma vary across the picture.
  std::mt19937 rng(11);
  for (auto& b : nv12) b = static_cast<std::uint8_t>(rng());
  // The same picture as padded planar rows.
  std::vector<std::uint8_t> y(kStride * kH, 0), u(kStride * kH / 2, 0), v(kStride * kH / 2, 0);
  for (std::uint32_t r = 0; r < kH; ++r) std::copy_n(&nv12[r * kW], kW, &y[r * kStride]);
  for (std::uint32_t r = 0; r < kH / 2; ++r) {
    for (std::uint32_t c = 0; c < kW / 2; ++c) {
      // Splits the interleaved NV12 chroma: even bytes go to U and odd bytes to V, at column c of
      // the half-width planes.
      u[r * kStride + c] = nv12[kW * kH + r * kW + 2 * c];
      v[r * kStride + c] = nv12[kW * kH + r * kW + 2 * c + 1];
    }
  }
  codec::PictureView view;
  view.format = AV_PIX_FMT_YUV420P;
  view.width = kW;
  view.height = kH;
  view.data[0] = y.data();
  view.data[1] = u.data();
  view.data[2] = v.data();
  view.linesize[0] = view.linesize[1] = view.linesize[2] = kStride;
  // The crop covers the full 64 x 36, so the held frame has the same size as the NV12 bytes.
  auto planar = codec::hold_planar(view, codec::CropRect{0, 0, kW, kH}, nullptr);
  ASSERT_TRUE(planar.has_value());

  base::testing::FakeClock clock;
  App app(clock, AppConfig{"127.0.0.1", 9443, 9444});
  ConnectedSession s;
  s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  app.session = std::move(s);
  const fs::path folder = home.path() / "Pictures" / "quonvel";
  // Each shot installs the frame, saves, returns the single file's bytes and deletes the file. The
  // next shot, at the same fake time, therefore gets the bare name rather than " (2)".
  auto shoot = [&](codec::DecodedFrame frame) {
    app.session->view->with([&](pipeline::SessionViewState& st) {
      st.width = kW;
      st.height = kH;
      st.frame = std::make_shared<codec::DecodedFrame>(std::move(frame));
    });
    ::testing::internal::CaptureStdout();
    take_screenshot(app);
    (void)::testing::internal::GetCapturedStdout();
    std::vector<fs::path> files(fs::directory_iterator(folder), fs::directory_iterator{});
    // Any file count other than one gives an empty vector, which the assertion below catches.
    if (files.size() != 1) return std::vector<std::uint8_t>{};
    auto bytes = read_bytes(files[0]);
    fs::remove(files[0]);
    return bytes;
  };
  const auto from_bytes = shoot(codec::DecodedFrame{nv12, kW, kH});
  const auto from_planes = shoot(std::move(*planar));
  ASSERT_FALSE(from_bytes.empty());
  // Equal PNG bytes require the planar frame to pack into the same NV12 bytes and therefore the
  // same RGB.
  EXPECT_TRUE(from_planes == from_bytes);
}

}  // namespace
}  // namespace quonvel::viewer::app
