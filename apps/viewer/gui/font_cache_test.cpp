// The baked atlas kept in a file: restored into a fresh context it gives the same glyphs and
// pixels as baking; a file for other fonts or sizes, or a damaged one, is not used.

#include "viewer/gui/font_cache.h"

#include <imgui.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "viewer/gui/fonts.h"

namespace quonvel::viewer::gui {
namespace {

// An ImGui context of its own with the fonts loaded (not built).
struct Context {
  explicit Context(FontOptions options) : ctx(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    fonts.load(options, stderr);
  }
  ~Context() { ImGui::DestroyContext(ctx); }
  ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }
  ImGuiContext* ctx;
  FontSet fonts;
};

FontOptions small_fonts() {
  FontOptions o;
  o.sizes = {13.0f};
  o.full_korean = false;
  return o;
}

TEST(FontCache, RestoredAtlasEqualsTheBakedOne) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "cache" / "font_atlas.bin";
  FontOptions options = small_fonts();
  options.cache_file = file;

  Context baked(options);
  ASSERT_TRUE(baked.fonts.build(options));
  ASSERT_TRUE(std::filesystem::exists(file));
  const ImFontAtlas& a = baked.atlas();
  const std::string pixels(reinterpret_cast<const char*>(a.TexPixelsAlpha8),
                           static_cast<std::size_t>(a.TexWidth * a.TexHeight));
  const ImFont* af = a.Fonts[0];
  const float width = af->CalcTextSizeA(13.0f, 1e9f, 0, "Quonvel 1.0 ⚠ □").x;
  const int glyphs = af->Glyphs.Size;
  const auto uv = a.TexUvWhitePixel;

  Context restored(options);
  ASSERT_TRUE(restore_font_atlas(restored.atlas(), file));
  const ImFontAtlas& b = restored.atlas();
  EXPECT_TRUE(b.IsBuilt());
  ASSERT_EQ(b.TexWidth * b.TexHeight, a.TexWidth * a.TexHeight);
  EXPECT_EQ(std::memcmp(b.TexPixelsAlpha8, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(b.TexUvWhitePixel.x, uv.x);
  const ImFont* bf = b.Fonts[0];
  EXPECT_EQ(bf->Glyphs.Size, glyphs);
  EXPECT_EQ(bf->CalcTextSizeA(13.0f, 1e9f, 0, "Quonvel 1.0 ⚠ □").x, width);
  EXPECT_EQ(bf->FindGlyph('Q')->U0, af->FindGlyph('Q')->U0);
  EXPECT_TRUE(bf->IsLoaded());
  // The fonts draw in a frame like baked ones.
  ImGui::GetIO().DisplaySize = ImVec2(100, 100);
  unsigned char* rgba = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&rgba, &w, &h);
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, "Quonvel");
  ImGui::Render();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

TEST(FontCache, OtherFontsOrADamagedFileBakeAnew) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "font_atlas.bin";
  FontOptions options = small_fonts();
  options.cache_file = file;
  {
    Context c(options);
    ASSERT_TRUE(c.fonts.build(options));
  }
  FontOptions bigger = options;
  bigger.sizes = {16.0f};
  {
    Context c(bigger);
    EXPECT_FALSE(restore_font_atlas(c.atlas(), file));
    EXPECT_FALSE(c.atlas().IsBuilt());
  }
  // Cut short: not used, and the next build writes it whole again.
  const auto size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, size - 100);
  {
    Context c(options);
    EXPECT_FALSE(restore_font_atlas(c.atlas(), file));
    ASSERT_TRUE(c.fonts.build(options));
  }
  EXPECT_EQ(std::filesystem::file_size(file), size);
  {
    Context c(options);
    EXPECT_TRUE(restore_font_atlas(c.atlas(), file));
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
