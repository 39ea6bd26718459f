// The threaded builder bakes exactly what ImGui's own stb_truetype builder bakes: the same
// texture to the pixel and every glyph's metrics, offsets and place, for the program's fonts
// (both sizes, every Hangul syllable, the symbols merged in) and for settings they do not use
// (oversampling, brightening, ranges repeated and out of order, a source that adds nothing).

#include "viewer/gui/font_builder.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "viewer/gui/fonts.h"

namespace quonvel::viewer::gui {
namespace {

const ImFontBuilderIO kOneThread = {[](ImFontAtlas* a) { return build_font_atlas(*a, 1); }};
const ImFontBuilderIO kThreeThreads = {[](ImFontAtlas* a) { return build_font_atlas(*a, 3); }};

using Atlas = std::unique_ptr<ImFontAtlas>;

// Adds fonts to an atlas whose builder is set; builds it.
using Fill = std::function<bool(ImFontAtlas&)>;

Atlas bake(const Fill& fill, const ImFontBuilderIO* builder) {
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->FontBuilderIO = builder;
  EXPECT_TRUE(fill(*atlas));
  return atlas;
}

void expect_same_atlas(const ImFontAtlas& want, const ImFontAtlas& got) {
  EXPECT_TRUE(got.IsBuilt());
  ASSERT_EQ(got.TexWidth, want.TexWidth);
  ASSERT_EQ(got.TexHeight, want.TexHeight);
  const std::size_t pixels = static_cast<std::size_t>(want.TexWidth * want.TexHeight);
  std::size_t differ = 0, first = pixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (got.TexPixelsAlpha8[i] != want.TexPixelsAlpha8[i]) {
      if (differ++ == 0) first = i;
    }
  }
  EXPECT_EQ(differ, 0u) << "first at x " << first % static_cast<std::size_t>(want.TexWidth) << " y "
                        << first / static_cast<std::size_t>(want.TexWidth);
  EXPECT_EQ(got.TexUvWhitePixel.x, want.TexUvWhitePixel.x);
  EXPECT_EQ(got.TexUvWhitePixel.y, want.TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(got.TexUvLines, want.TexUvLines, sizeof want.TexUvLines), 0);
  ASSERT_EQ(got.Fonts.Size, want.Fonts.Size);
  for (int f = 0; f < want.Fonts.Size; ++f) {
    SCOPED_TRACE(f);
    const ImFont& a = *want.Fonts[f];
    const ImFont& b = *got.Fonts[f];
    EXPECT_EQ(b.FontSize, a.FontSize);
    EXPECT_EQ(b.Ascent, a.Ascent);
    EXPECT_EQ(b.Descent, a.Descent);
    EXPECT_EQ(b.ConfigDataCount, a.ConfigDataCount);
    EXPECT_EQ(b.FallbackChar, a.FallbackChar);
    EXPECT_EQ(b.EllipsisChar, a.EllipsisChar);
    EXPECT_EQ(b.FallbackAdvanceX, a.FallbackAdvanceX);
    ASSERT_EQ(b.Glyphs.Size, a.Glyphs.Size);
    int glyphs_differ = 0;
    for (int g = 0; g < a.Glyphs.Size; ++g) {
      if (std::memcmp(&a.Glyphs[g], &b.Glyphs[g], sizeof(ImFontGlyph)) == 0) continue;
      if (glyphs_differ++ == 0) {
        ADD_FAILURE() << "glyph U+" << std::hex << a.Glyphs[g].Codepoint << " (got U+"
                      << b.Glyphs[g].Codepoint << std::dec << ") advance " << a.Glyphs[g].AdvanceX
                      << " / " << b.Glyphs[g].AdvanceX << ", x0 " << a.Glyphs[g].X0 << " / "
                      << b.Glyphs[g].X0 << ", u0 " << a.Glyphs[g].U0 << " / " << b.Glyphs[g].U0;
      }
    }
    EXPECT_EQ(glyphs_differ, 0);
    ASSERT_EQ(b.IndexAdvanceX.Size, a.IndexAdvanceX.Size);
    EXPECT_EQ(std::memcmp(b.IndexAdvanceX.Data, a.IndexAdvanceX.Data,
                          sizeof(float) * static_cast<std::size_t>(a.IndexAdvanceX.Size)),
              0);
  }
}

TEST(FontBuilder, BakesWhatImGuisBuilderBakesOnAnyNumberOfThreads) {
  const auto program_fonts = [](ImFontAtlas& atlas) {
    FontSet set;
    return set.load(atlas, FontOptions{}, stderr);  // both sizes, every syllable, no cache
  };
  // ImGui's defaults where the program's fonts set their own: 3x horizontal oversampling
  // (prefiltered), no snapping, brightened glyphs; one range twice and after a higher one.
  const auto other_settings = [](ImFontAtlas& atlas) {
    static const ImWchar ranges[] = {0x2190, 0x21FF, 0x0041, 0x007A, 0x0041, 0x0050, 0};
    ImFontConfig c;
    c.RasterizerMultiply = 1.5f;
    c.OversampleV = 2;
    if (atlas.AddFontFromFileTTF(kSymbolFontPath, 15.0f, &c, ranges) == nullptr) return false;
    c.MergeMode = true;
    if (atlas.AddFontFromFileTTF(kKoreanFontPath, 15.0f, &c, ranges) == nullptr) return false;
    return atlas.Build();
  };
  const struct {
    const char* what;
    Fill fill;
  } fonts[] = {{"the program's fonts", program_fonts}, {"other settings", other_settings}};
  const struct {
    const char* what;
    const ImFontBuilderIO* builder;
  } builders[] = {
      {"one thread", &kOneThread},
      {"three threads", &kThreeThreads},
      {"the machine's threads", parallel_font_builder()},
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.what);
    const Atlas want = bake(f.fill, ImFontAtlasGetBuilderForStbTruetype());
    ASSERT_TRUE(want->IsBuilt());
    for (const auto& b : builders) {
      SCOPED_TRACE(b.what);
      const Atlas got = bake(f.fill, b.builder);
      expect_same_atlas(*want, *got);
    }
  }
}

// The program's fonts without a builder of their own get the threaded one, and with it every
// syllable, in the texture size ImGui would choose.
TEST(FontBuilder, TheProgramsFontsAreBakedOnSeveralThreads) {
  ImFontAtlas atlas;
  FontSet set;
  ASSERT_TRUE(set.load(atlas, FontOptions{}, stderr));
  EXPECT_EQ(atlas.FontBuilderIO, parallel_font_builder());
  for (const float size : {13.0f, 16.0f}) {
    const ImFont* f = set.font(size);
    EXPECT_EQ(f->FontSize, size);
    for (ImWchar c = 0xAC00; c <= 0xD7A3; ++c) {
      const ImFontGlyph* g = f->FindGlyphNoFallback(c);
      ASSERT_NE(g, nullptr) << size << " U+" << std::hex << c;
      ASSERT_TRUE(g->Visible) << size << " U+" << std::hex << c;
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
