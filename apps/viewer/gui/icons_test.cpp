/*
 * Checks the icon code against the bytes compiled into the program, using an in-memory texture
 * store that records what was created and what is still live.
 */
#include "viewer/gui/icons.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {
namespace {

using testing::MemoryTextureStore;

TEST(Icons, EveryEmbeddedIconDecodesAtItsSize) {
  // These sides match the sizes the artwork is drawn at: 32 for the toggles, 512 for the
  // file-manager set.
  const std::pair<const char*, std::uint32_t> sizes[] = {
      {"tool_control", 32}, {"tool_clipboard", 32}, {"fm_up", 512},     {"fm_refresh", 512},
      {"fm_favorite", 512}, {"fm_mkdir", 512},      {"fm_rename", 512}, {"fm_trash", 512},
      {"fm_copy", 512},     {"fm_cut", 512},        {"fm_paste", 512}};
  for (const auto& [name, side] : sizes) {
    auto image = decode_png(embedded_icon(name));
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width, side) << name;
    EXPECT_EQ(image->height, side) << name;
  }
  EXPECT_TRUE(embedded_icon("no_such_icon").empty());
}

// load_white_icon does not resize, so the texture's pixels line up with the decoded source's and
// alpha can be compared byte by byte.
TEST(Icons, WhiteIconKeepsAlphaAndWhitensColour) {
  MemoryTextureStore store;
  const auto png = embedded_icon("tool_control");
  const auto source = decode_png(png);
  ASSERT_TRUE(source);
  Texture t = load_white_icon(store, "tool_control", png);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 32u);
  const auto image = store.live().at("tool_control");
  int opaque = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    ASSERT_EQ(image.rgba[i], 255);
    ASSERT_EQ(image.rgba[i + 1], 255);
    ASSERT_EQ(image.rgba[i + 2], 255);
    ASSERT_EQ(image.rgba[i + 3], source->rgba[i + 3]);
    opaque += image.rgba[i + 3] == 255;
  }
  EXPECT_GT(opaque, 20);  // the artwork is there, not an empty square
}

// Starts from the 512-pixel artwork, so this goes through resize_lanczos3.
TEST(Icons, FileManagerIconsAreReducedTo48WithTheirShape) {
  MemoryTextureStore store;
  Texture t = decode_icon_48(store, "fm_up", embedded_icon("fm_up"));
  ASSERT_TRUE(t);
  const auto image = store.live().at("fm_up");
  ASSERT_EQ(image.width, 48u);
  ASSERT_EQ(image.height, 48u);
  const auto alpha = [&](int x, int y) { return image.rgba[(y * 48 + x) * 4 + 3]; };
  // The up arrow: its shaft runs down the middle, the corners stay clear.
  EXPECT_GT(alpha(24, 30), 200);
  EXPECT_GT(alpha(24, 38), 200);
  EXPECT_EQ(alpha(2, 2), 0);
  EXPECT_EQ(alpha(45, 45), 0);
  // The red channel at the shaft shows the resized result was whitened as well.
  EXPECT_EQ(image.rgba[(30 * 48 + 24) * 4], 255);
}

// Builds only the start of a PNG with the given sides, written most significant byte first (shifts
// 24, 16, 8, 0).
std::vector<std::uint8_t> png_header_claiming(std::uint32_t w, std::uint32_t h) {
  // Signature and an IHDR chunk; the CRC is left wrong on purpose only if decoding got that far.
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// The four inputs are empty, not a PNG, a real PNG cut in half, and a header claiming 100000
// pixels a side, past the 4096 cap. created() staying at 0 shows no texture was made for any of
// them.
TEST(Icons, UndecodableBytesGiveNothing) {
  MemoryTextureStore store;
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
  const auto png = embedded_icon("fm_cut");
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  for (const auto& bytes :
       {std::vector<std::uint8_t>{}, garbage, truncated, png_header_claiming(100000, 100000)}) {
    EXPECT_FALSE(decode_png(bytes));
    EXPECT_FALSE(load_white_icon(store, "x", bytes));
    EXPECT_FALSE(decode_icon_48(store, "x", bytes));
  }
  EXPECT_EQ(store.created(), 0);
}

// Icon bytes for load_icons, with one name that can be made to fail.
std::string g_broken;
// A plain function, reading the global above, because IconBytes is a function pointer and cannot
// carry a capture.
std::span<const std::uint8_t> bytes_with_broken(std::string_view name) {
  static const std::uint8_t junk[] = {0, 1, 2};
  if (name == g_broken) return junk;
  return embedded_icon(name);
}

// fm_cut is eighth in the set, so seven textures are made and then dropped. Only the two toggles
// stay live. The second call fills the set; the third finds every field present and creates
// nothing.
TEST(Icons, OneBrokenFileManagerIconDisablesTheSetUntilItLoads) {
  MemoryTextureStore store;
  UiState ui = new_ui_state("", "");
  g_broken = "fm_cut";
  load_icons(ui, store, bytes_with_broken);
  EXPECT_TRUE(ui.icon_control && ui.icon_clipboard);
  EXPECT_FALSE(ui.fm_icons);
  // The textures made before the broken one are released again.
  EXPECT_EQ(store.live().size(), 2u);

  g_broken = "";
  load_icons(ui, store, bytes_with_broken);
  ASSERT_TRUE(ui.fm_icons);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((*ui.fm_icons)[i]->name, kFileManagerIcons[i]);
  // Loaded once: another pass decodes nothing.
  const int made = store.created();
  load_icons(ui, store, bytes_with_broken);
  EXPECT_EQ(store.created(), made);
}

// The toggles are loaded independently, so a broken clipboard icon does not stop the control icon
// or the file-manager set, and the next call fills in just the clipboard.
TEST(Icons, ABrokenToggleIsRetriedOnItsOwn) {
  MemoryTextureStore store;
  UiState ui = new_ui_state("", "");
  g_broken = "tool_clipboard";
  load_icons(ui, store, bytes_with_broken);
  EXPECT_TRUE(ui.icon_control);
  EXPECT_FALSE(ui.icon_clipboard);
  EXPECT_TRUE(ui.fm_icons);
  g_broken = "";
  load_icons(ui, store, bytes_with_broken);
  EXPECT_TRUE(ui.icon_clipboard);
}

}  // namespace
}  // namespace quonvel::viewer::gui
