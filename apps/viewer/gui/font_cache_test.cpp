// The baked atlas kept in a file: a later start takes it without parsing the fonts and gets the
// same glyphs and pixels as baking; other fonts or sizes, or a damaged file, bake anew.

#include "viewer/gui/font_cache.h"

#include <imgui.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "viewer/gui/font_preload.h"
#include "viewer/gui/fonts.h"

namespace quonvel::viewer::gui {
namespace {

// An ImGui context of its own with the fonts loaded.
struct Context {
  explicit Context(const FontOptions& options) : ctx(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    loaded = fonts.load(*ImGui::GetIO().Fonts, options, stderr);
  }
  ~Context() { ImGui::DestroyContext(ctx); }
  ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }
  ImGuiContext* ctx;
  FontSet fonts;
  bool loaded = false;
};

FontOptions small_fonts(const std::filesystem::path& cache_file) {
  FontOptions o;
  o.sizes = {13.0f, 16.0f};
  o.full_korean = false;
  o.cache_file = cache_file;
  return o;
}

constexpr const char* kSample = "Quonvel 1.0 ⚠ □ ㄱㅎ…";

TEST(FontCache, ALaterStartTakesTheBakedAtlasWithoutParsingTheFonts) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "cache" / "font_atlas.bin";
  const FontOptions options = small_fonts(file);

  Context baked(options);
  ASSERT_TRUE(baked.loaded);
  EXPECT_FALSE(baked.fonts.from_cache());
  ASSERT_TRUE(std::filesystem::exists(file));
  const ImFontAtlas& a = baked.atlas();
  const std::string pixels(reinterpret_cast<const char*>(a.TexPixelsAlpha8),
                           static_cast<std::size_t>(a.TexWidth * a.TexHeight));
  const ImFont* af = baked.fonts.font(16.0f);
  const float width = af->CalcTextSizeA(16.0f, 1e9f, 0, kSample).x;
  const int glyphs = af->Glyphs.Size;
  const auto uv = a.TexUvWhitePixel;

  Context restored(options);
  ASSERT_TRUE(restored.loaded);
  EXPECT_TRUE(restored.fonts.from_cache());
  const ImFontAtlas& b = restored.atlas();
  // No font source was added: the outlines were neither copied nor parsed.
  EXPECT_TRUE(b.ConfigData.empty());
  EXPECT_TRUE(b.IsBuilt());
  ASSERT_EQ(b.TexWidth * b.TexHeight, a.TexWidth * a.TexHeight);
  EXPECT_EQ(std::memcmp(b.TexPixelsAlpha8, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(b.TexUvWhitePixel.x, uv.x);
  // Each size is its own font, in the same place.
  const ImFont* bf = restored.fonts.font(16.0f);
  EXPECT_NE(bf, restored.fonts.font(13.0f));
  EXPECT_EQ(bf->FontSize, 16.0f);
  EXPECT_EQ(bf->Glyphs.Size, glyphs);
  EXPECT_EQ(bf->CalcTextSizeA(16.0f, 1e9f, 0, kSample).x, width);
  EXPECT_EQ(bf->FindGlyph('Q')->U0, af->FindGlyph('Q')->U0);
  EXPECT_NE(bf->FindGlyphNoFallback(0x26A0), nullptr);  // ⚠ from the symbol font
  EXPECT_NE(bf->FindGlyphNoFallback(0xFE0F), nullptr);  // the empty variation selector
  EXPECT_TRUE(bf->IsLoaded());
  // The fonts draw in a frame like baked ones.
  ImGui::GetIO().DisplaySize = ImVec2(100, 100);
  ImGui::NewFrame();
  ImGui::PushFont(const_cast<ImFont*>(bf));
  ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, kSample);
  ImGui::PopFont();
  ImGui::Render();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

// The window's start-up loads the fonts on a thread of its own before any ImGui context
// exists, and hands the atlas to the context it makes then. Baked or taken from the cache file,
// that atlas holds what a context's own atlas would: the same pixels and glyphs, Hangul
// syllables included, and it draws.
TEST(FontCache, AnAtlasLoadedOnAnotherThreadWithoutAContextServesTheContextMadeAfter) {
  base::testing::TempDir dir;
  FontOptions options = small_fonts(dir.path() / "font_atlas.bin");
  options.full_korean = true;
  options.sizes = {16.0f};
  const char* const text = "가나다 힣 Quonvel ⚠";
  std::string pixels;
  float width = 0;
  {
    Context reference(options);  // bakes, and writes the cache file
    ASSERT_TRUE(reference.loaded);
    const ImFontAtlas& a = reference.atlas();
    pixels.assign(reinterpret_cast<const char*>(a.TexPixelsAlpha8),
                  static_cast<std::size_t>(a.TexWidth * a.TexHeight));
    width = reference.fonts.font(16.0f)->CalcTextSizeA(16.0f, 1e9f, 0, text).x;
  }
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "from the cache file" : "baked");
    FontOptions o = options;
    if (!cached) o.cache_file.clear();
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    auto atlas = std::make_unique<ImFontAtlas>();
    FontSet fonts;
    bool loaded = false;
    std::thread([&] { loaded = fonts.load(*atlas, o, stderr); }).join();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(fonts.from_cache(), cached);
    ImGuiContext* ctx = ImGui::CreateContext(atlas.get());
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    const ImFontAtlas& b = *ImGui::GetIO().Fonts;
    ASSERT_EQ(static_cast<std::size_t>(b.TexWidth * b.TexHeight), pixels.size());
    EXPECT_EQ(std::memcmp(b.TexPixelsAlpha8, pixels.data(), pixels.size()), 0);
    ImFont* f = fonts.font(16.0f);
    EXPECT_EQ(f->CalcTextSizeA(16.0f, 1e9f, 0, text).x, width);
    for (ImWchar c : {0xAC00, 0xD7A3}) EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << c;
    ImGui::GetIO().DisplaySize = ImVec2(100, 100);
    ImGui::NewFrame();
    ImGui::PushFont(f);
    ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, text);
    ImGui::PopFont();
    ImGui::Render();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext(ctx);
  }
}

TEST(FontCache, OtherFontsOrADamagedFileBakeAnew) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "font_atlas.bin";
  const FontOptions options = small_fonts(file);
  {
    Context c(options);
    ASSERT_TRUE(c.loaded);
  }
  const auto size = std::filesystem::file_size(file);
  // Each change bakes (and writes the file for what it loaded).
  const auto other_font = dir.path() / "other.ttf";
  std::filesystem::copy_file(kSymbolFontPath, other_font);
  struct Case {
    const char* what;
    std::function<void(FontOptions&)> change;
  } cases[] = {
      {"another size",
       [](FontOptions& o) {
         o.sizes = {13.0f, 17.0f};
       }},
      {"another font file", [&](FontOptions& o) { o.korean_path = other_font.string(); }},
      {"the file cut short", [&](FontOptions&) { std::filesystem::resize_file(file, size - 100); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FontOptions changed = options;
    k.change(changed);
    {
      Context c(changed);
      ASSERT_TRUE(c.loaded);
      EXPECT_FALSE(c.fonts.from_cache());
    }
    {
      Context c(options);
      ASSERT_TRUE(c.loaded);
    }
    // Written whole again for the original fonts, and taken from there.
    EXPECT_EQ(std::filesystem::file_size(file), size);
    Context c(options);
    EXPECT_TRUE(c.fonts.from_cache());
  }
}

// The program starts loading its fonts before it knows it has a display, and without one it
// must write nothing: a baked atlas goes to the cache file (and its folder is made, private)
// only once writes are allowed; refused, or given up without an answer, nothing is made.
TEST(FontCache, APreloadWritesTheBakedAtlasOnlyOnceWritesAreAllowed) {
  struct Case {
    const char* what;
    std::optional<bool> answer;  // nothing: the promise is dropped unanswered
    bool gated;
    bool written;
  };
  const Case cases[] = {
      {"allowed", true, true, true},
      {"refused", false, true, false},
      {"given up", std::nullopt, true, false},
      {"not gated", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::testing::TempDir dir;
    const auto folder = dir.path() / "cache" / "quonvel";
    const FontOptions options = small_fonts(folder / "font_atlas.bin");
    auto allowed = std::make_unique<std::promise<bool>>();
    std::shared_future<bool> writes =
        c.gated ? allowed->get_future().share() : std::shared_future<bool>();
    FontPreload preload(options, writes);
    if (c.answer) {
      allowed->set_value(*c.answer);
    } else {
      allowed.reset();
    }
    LoadedFonts loaded = preload.take();
    EXPECT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.set.from_cache());
    EXPECT_EQ(std::filesystem::exists(options.cache_file), c.written);
    EXPECT_EQ(std::filesystem::exists(folder), c.written);
    if (c.written) {
      EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
