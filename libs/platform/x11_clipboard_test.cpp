// The X11 clipboard against a real X server (Xvfb) with xclip as the other program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "platform/clip_formats.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "platform/x11_clipboard.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

namespace quonvel::platform {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ClipImage pattern_image(std::uint32_t w, std::uint32_t h) {
  ClipImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 200);
    }
  }
  return img;
}

// Random pixels compress to nothing, so its PNG is larger than one X request can carry.
ClipImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
  ClipImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng());
  return img;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::testing::tool_needed("xclip")) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    clip_ = X11Clipboard::open();
    ASSERT_TRUE(clip_);
  }

  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // xclip forks a server process that keeps the selection until someone else takes it; the
  // copy counts as done once our sequence number has moved.
  void xclip_copy(const std::string& target, const std::string& content) {
    const auto file = write_file("copy-" + std::to_string(copies_++), content);
    const std::uint64_t before = clip_->sequence_number();
    ASSERT_TRUE(testing::xclip_copy_file(target, file));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clip_->sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(clip_->sequence_number(), before) << "xclip's copy was not noticed";
  }

  std::string xclip_paste(const std::string& target) {
    auto out = testing::xclip_paste(target);
    EXPECT_TRUE(out) << target;
    return out.value_or("");
  }

  testing::Xvfb xvfb_;
  base::testing::TempDir dir_;
  std::unique_ptr<X11Clipboard> clip_;
  int copies_ = 0;
};

TEST_F(X11ClipboardTest, TextBothWaysAndTheSequenceNumber) {
  std::string mib;
  while (mib.size() < (1u << 20)) mib += "줄 " + std::to_string(mib.size()) + " ✓ line\n";
  mib.resize(1u << 20);  // every piece is ASCII at its end, so the cut is at a character edge
  const std::string texts[] = {"안녕하세요, 클립보드 시험입니다",
                               "emoji 😀👍🏽 and ZWJ 👩‍💻", mib};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    // Another program copies: the number moves and we read what it holds.
    xclip_copy("UTF8_STRING", text);
    EXPECT_EQ(clip_->get_text(), text);
    EXPECT_FALSE(clip_->has_file_list());
    EXPECT_FALSE(clip_->get_image());

    // We copy: the number has moved exactly once when the call returns, and stays.
    const std::uint64_t before = clip_->sequence_number();
    ASSERT_TRUE(clip_->set_text(text));
    EXPECT_EQ(clip_->sequence_number(), before + 1);
    EXPECT_EQ(xclip_paste("UTF8_STRING"), text);
    EXPECT_EQ(xclip_paste("text/plain;charset=utf-8"), text);
    EXPECT_EQ(clip_->get_text(), text);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clip_->sequence_number(), before + 1);
  }
  EXPECT_GE(clip_->incr_counts().sends, 1u) << "1 MiB must go out through INCR";
  EXPECT_GE(clip_->incr_counts().reads, 1u) << "1 MiB must come in through INCR";

  ASSERT_TRUE(clip_->set_text("café ☕"));
  EXPECT_EQ(xclip_paste("STRING"), "caf\xe9 ?");
  xclip_copy("STRING", "na\xefve");
  EXPECT_EQ(clip_->get_text(), "naïve");
}

TEST_F(X11ClipboardTest, ImagesBothWaysPixelEqual) {
  const ClipImage ours = pattern_image(37, 23);
  ASSERT_TRUE(clip_->set_image(ours));
  EXPECT_EQ(decode_png(bytes_of(xclip_paste("image/png"))), ours);
  EXPECT_EQ(clip_->get_image(), ours);
  EXPECT_FALSE(clip_->get_text());

  const ClipImage theirs = pattern_image(64, 3);
  xclip_copy("image/png", *encode_png(theirs));
  EXPECT_EQ(clip_->get_image(), theirs);
  EXPECT_FALSE(clip_->get_text()) << "an image-only owner has no text";

  // Not a PNG at all, though labelled as one.
  xclip_copy("image/png", "garbage");
  EXPECT_FALSE(clip_->get_image());
}

TEST_F(X11ClipboardTest, NoisePngLargerThanOneRequestCrossesThroughIncrBothWays) {
  const ClipImage theirs = noise_image(900, 700, 1);
  const std::string png = *encode_png(theirs);
  ASSERT_GT(png.size(), 2u << 20);  // above xclip's own INCR threshold and the server's request
  xclip_copy("image/png", png);
  const auto reads = clip_->incr_counts().reads;
  EXPECT_EQ(clip_->get_image(), theirs);
  EXPECT_EQ(clip_->incr_counts().reads, reads + 1);

  const ClipImage ours = noise_image(700, 900, 2);
  ASSERT_TRUE(clip_->set_image(ours));
  const auto sends = clip_->incr_counts().sends;
  EXPECT_EQ(decode_png(bytes_of(xclip_paste("image/png"))), ours);
  EXPECT_EQ(clip_->incr_counts().sends, sends + 1);
}

TEST_F(X11ClipboardTest, FileListsBothWaysInBothTargets) {
  const PathList files = {"/tmp/a folder/보고서 최종.txt", "/tmp/사진 2.png", "/tmp/plain"};
  ASSERT_TRUE(clip_->set_file_list(files));
  EXPECT_EQ(decode_file_uris(xclip_paste("text/uri-list")), files);
  const std::string gnome = xclip_paste("x-special/gnome-copied-files");
  EXPECT_EQ(gnome.substr(0, 5), "copy\n");
  EXPECT_EQ(decode_file_uris(gnome), files);
  EXPECT_TRUE(clip_->has_file_list());
  EXPECT_EQ(clip_->get_file_list(), files);

  xclip_copy("text/uri-list", encode_uri_list({files[1]}));
  EXPECT_EQ(clip_->get_file_list(), PathList{files[1]});
  xclip_copy("x-special/gnome-copied-files", encode_gnome_copied_files(files));
  EXPECT_TRUE(clip_->has_file_list());
  EXPECT_EQ(clip_->get_file_list(), files);
  // A list without a local file is no file list.
  xclip_copy("text/uri-list", "https://example.com/x\r\n");
  EXPECT_FALSE(clip_->has_file_list());
  EXPECT_FALSE(clip_->get_file_list());

  // An empty list is refused and leaves the clipboard as it was.
  ASSERT_TRUE(clip_->set_text("kept"));
  const std::uint64_t seq = clip_->sequence_number();
  EXPECT_FALSE(clip_->set_file_list({}));
  EXPECT_EQ(clip_->sequence_number(), seq);
  EXPECT_EQ(xclip_paste("UTF8_STRING"), "kept");
}

// Once another program takes the selection, our held content is gone and reads ask it.
TEST_F(X11ClipboardTest, WhenAnotherProgramTakesTheSelectionWeReadItsData) {
  ASSERT_TRUE(clip_->set_image(pattern_image(5, 5)));
  xclip_copy("UTF8_STRING", "from xclip");
  EXPECT_EQ(clip_->get_text(), "from xclip");
  EXPECT_FALSE(clip_->get_image());
  // And a second X11Clipboard (another viewer) sees ours.
  auto other = X11Clipboard::open();
  ASSERT_TRUE(other);
  ASSERT_TRUE(clip_->set_text("between two"));
  EXPECT_EQ(other->get_text(), "between two");
  ASSERT_TRUE(other->set_text("and back"));
  EXPECT_EQ(clip_->get_text(), "and back");
}

// An owner that never answers costs one time limit per read, not one per target tried.
TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsOneTimeLimitPerRead) {
  Display* hung = XOpenDisplay(xvfb_.display().c_str());
  ASSERT_TRUE(hung);
  const Window w = XCreateSimpleWindow(hung, DefaultRootWindow(hung), 0, 0, 1, 1, 0, 0, 0);
  const std::uint64_t before = clip_->sequence_number();
  XSetSelectionOwner(hung, XInternAtom(hung, "CLIPBOARD", False), w, CurrentTime);
  XSync(hung, False);
  while (clip_->sequence_number() == before) std::this_thread::sleep_for(5ms);

  const auto t0 = std::chrono::steady_clock::now();
  const auto text = clip_->get_text();
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the clipboard's owner did not answer");
  EXPECT_FALSE(clip_->get_image());
  EXPECT_FALSE(clip_->has_file_list());
  const auto t2 = std::chrono::steady_clock::now();
  EXPECT_GE(t1 - t0, 900ms);
  EXPECT_LT(t1 - t0, 2500ms) << "text targets were asked one by one";
  EXPECT_LT(t2 - t1, 5000ms);
  XCloseDisplay(hung);
}

// xclip's server keeps serving after the copy returns, often past a test's session; a pipe some
// other thread held open at the copy (libdbus's to its bus launcher, for one) must not stay
// open in it, or whoever reads that pipe to its end waits for as long as the server lives.
TEST_F(X11ClipboardTest, XclipServerHoldsNoneOfOurDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(testing::xclip_copy_file("UTF8_STRING", write_file("held", "held")));
  ::close(fds[1]);
  // With no writer left anywhere, the read end reports the hang-up at once.
  pollfd p{fds[0], POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  ::close(fds[0]);
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(p.revents & POLLHUP) << "xclip's server still holds our pipe";
}

TEST(X11ClipboardNoDisplay, GivesTheNullBackend) {
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(X11Clipboard::open());
  auto backend = open_clipboard_backend();
  ASSERT_TRUE(backend);
  EXPECT_TRUE(dynamic_cast<NullClipboard*>(backend.get()));
  EXPECT_FALSE(backend->get_text());
  EXPECT_FALSE(backend->set_text("x"));
  EXPECT_EQ(backend->sequence_number(), 0u);
  EXPECT_FALSE(X11Clipboard::open(":987654"));
  if (saved) ::setenv("DISPLAY", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace quonvel::platform
