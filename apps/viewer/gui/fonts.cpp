#include "viewer/gui/fonts.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "viewer/gui/font_builder.h"
#include "viewer/gui/font_cache.h"
#include "viewer/gui/mapped_file.h"

namespace quonvel::viewer::gui {

namespace {

// Latin-1, general punctuation (…, —), arrows, geometric shapes (□), compatibility jamo.
const ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF,
                               0x3000, 0x303F, 0x3131, 0x3163, 0xFFFD, 0xFFFD, 0};
const ImWchar kHangulRanges[] = {0xAC00, 0xD7A3, 0};
const ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0};
// The emoji variation selector after ⚠ has no glyph anywhere: it gets an empty one rather than
// the fallback box.
constexpr ImWchar kEmptyGlyph = 0xFE0F;

ImFontConfig base_config() {
  ImFontConfig c;
  c.OversampleH = 1;  // Hangul at these sizes gains nothing from horizontal oversampling
  c.OversampleV = 1;
  c.PixelSnapH = true;
  return c;
}

// FNV-1a over the font file's first 64 KiB (its tables' directory and headers) and a byte of
// every 4 KiB after: a different font file changes it, without reading every byte of it.
std::uint64_t content_hash(std::span<const unsigned char> data) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < data.size(); i += i < 65536 ? 1 : 4096)
    h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

std::optional<MappedFile> open_font(const std::string& path) {
  auto f = MappedFile::open(path);
  if (f && f->bytes().empty()) return std::nullopt;
  return f;
}

// One font file's glyphs in one size of the atlas: the first of a size makes the font, the
// others are merged into it.
struct Source {
  const MappedFile* file;
  const ImWchar* ranges;
};

// Everything the baked atlas follows from, bar the atlas's own settings (font_cache.h).
std::string fonts_key(const std::vector<float>& sizes, const std::vector<Source>& sources) {
  const ImFontConfig c = base_config();
  std::string key = fmt::format("over {}x{} snap {} empty {:x}\n", c.OversampleH, c.OversampleV,
                                c.PixelSnapH, static_cast<unsigned>(kEmptyGlyph));
  for (float size : sizes) key += fmt::format("size {}\n", size);
  for (const Source& s : sources) {
    key += fmt::format("source {} bytes {:016x} ranges", s.file->bytes().size(),
                       content_hash(s.file->bytes()));
    for (const ImWchar* r = s.ranges; *r != 0; ++r) key += fmt::format(" {:x}", *r);
    key += "\n";
  }
  return key;
}

// Grows every glyph's quad by half of the transparent texel of padding around it in the atlas.
// A font drawn below its baked size (11.5 from the 13 baked, say) shrinks each quad with it: the
// quad of a one-texel stem (l, I, |) became narrower than a pixel, covered no pixel's centre
// wherever it fell between two, and the letter was not drawn at all. Grown, it spans more than
// a pixel at every size drawn. Half a texel, not a whole one: the filtered samples at a quad's
// edge then reach the padding texel's centre and no further; a whole texel drew the bottom
// row of the glyph below in the atlas as a line under the text.
void widen_glyph_quads(ImFontAtlas& atlas, ImFont& font) {
  if (atlas.TexGlyphPadding < 1 || atlas.TexWidth <= 0 || atlas.TexHeight <= 0) return;
  const float du = 1.0f / static_cast<float>(atlas.TexWidth);
  const float dv = 1.0f / static_cast<float>(atlas.TexHeight);
  for (ImFontGlyph& g : font.Glyphs) {
    if (!g.Visible) continue;
    // Half a texel a side where the atlas has one (a glyph at its very edge has none there).
    const float left = g.U0 >= du ? 0.5f : 0.0f;
    const float top = g.V0 >= dv ? 0.5f : 0.0f;
    const float right = g.U1 + du <= 1.0f ? 0.5f : 0.0f;
    const float bottom = g.V1 + dv <= 1.0f ? 0.5f : 0.0f;
    // Texels and pixels of the baked size are one to one (no oversampling).
    g.X0 -= left;
    g.U0 -= left * du;
    g.Y0 -= top;
    g.V0 -= top * dv;
    g.X1 += right;
    g.U1 += right * du;
    g.Y1 += bottom;
    g.V1 += bottom * dv;
  }
}

}  // namespace

bool FontSet::load(ImFontAtlas& atlas, const FontOptions& options, std::FILE* err,
                   const std::function<bool()>& may_save) {
  fonts_.clear();
  from_cache_ = false;
  const auto korean = open_font(options.korean_path);
  if (!korean) {
    std::fprintf(err, "[gui] 한글 폰트를 찾지 못함 — 한글이 □로 보일 수 있음\n");
    ImFont* f = atlas.AddFontDefault();
    for (float s : options.sizes) fonts_.emplace_back(s, f);
    return atlas.Build();
  }
  const auto symbols = open_font(options.symbol_path);
  std::vector<Source> sources = {{&*korean, kBaseRanges}};
  if (options.full_korean) sources.push_back({&*korean, kHangulRanges});
  if (symbols) sources.push_back({&*symbols, kSymbolRanges});
  const std::string key = fonts_key(options.sizes, sources);

  const int count = static_cast<int>(options.sizes.size());
  if (!options.cache_file.empty() && restore_font_atlas(atlas, key, count, options.cache_file)) {
    from_cache_ = true;
    for (int i = 0; i < count; ++i) fonts_.emplace_back(options.sizes[i], atlas.Fonts[i]);
  } else {
    // The atlas keeps the bytes of the fonts it bakes, and copies those it is not given to own
    // for every source: four 4.7 MB copies of the Korean font. Each file is copied once
    // instead (the files stay mapped only while this runs); the first source of a file owns
    // the copy, freed with the atlas's fonts, the others only point at it.
    std::vector<std::pair<const MappedFile*, unsigned char*>> copies;
    for (float size : options.sizes) {
      ImFont* font = nullptr;
      for (const Source& s : sources) {
        ImFontConfig c = base_config();
        c.MergeMode = font != nullptr;
        const auto bytes = s.file->bytes();
        auto copy = std::find_if(copies.begin(), copies.end(),
                                 [&](const auto& k) { return k.first == s.file; });
        const bool owner = copy == copies.end();
        if (owner) {
          auto* data = static_cast<unsigned char*>(IM_ALLOC(bytes.size()));
          std::memcpy(data, bytes.data(), bytes.size());
          copy = copies.insert(copies.end(), {s.file, data});
        }
        ImFont* added = atlas.AddFontFromMemoryTTF(copy->second, static_cast<int>(bytes.size()),
                                                   size, &c, s.ranges);
        atlas.ConfigData.back().FontDataOwnedByAtlas = owner;
        if (font == nullptr) font = added;
      }
      atlas.AddCustomRectFontGlyph(font, kEmptyGlyph, 1, 1, 0.0f);
      fonts_.emplace_back(size, font);
    }
    // Rendered on several threads: the bake is what a first start waits for. A builder the
    // caller chose (ImGui's own, to compare with) is kept.
    if (atlas.FontBuilderIO == nullptr) atlas.FontBuilderIO = parallel_font_builder();
    if (!atlas.Build()) return false;
    if (!options.cache_file.empty() && (!may_save || may_save())) {
      (void)save_font_atlas(atlas, key, options.cache_file);
    }
  }
  for (ImFont* font : atlas.Fonts) widen_glyph_quads(atlas, *font);
  std::sort(fonts_.begin(), fonts_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

ImFont* FontSet::font(float size) const {
  if (fonts_.empty()) return ImGui::GetFont();
  for (const auto& [s, f] : fonts_) {
    if (s >= size - 0.01f) return f;
  }
  return fonts_.back().second;
}

}  // namespace quonvel::viewer::gui
