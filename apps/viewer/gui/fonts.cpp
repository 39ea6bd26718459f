#include "viewer/gui/fonts.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "viewer/gui/font_cache.h"

namespace quonvel::viewer::gui {

namespace {

bool readable(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return f.good();
}

// Latin-1, general punctuation (…, —), arrows, geometric shapes (□), compatibility jamo.
const ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF,
                               0x3000, 0x303F, 0x3131, 0x3163, 0xFFFD, 0xFFFD, 0};
const ImWchar kHangulRanges[] = {0xAC00, 0xD7A3, 0};
const ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0};

}  // namespace

bool FontSet::load(const FontOptions& options, std::FILE* err) {
  ImGuiIO& io = ImGui::GetIO();
  fonts_.clear();
  if (!readable(options.korean_path)) {
    std::fprintf(err, "[gui] 한글 폰트를 찾지 못함 — 한글이 □로 보일 수 있음\n");
    ImFont* f = io.Fonts->AddFontDefault();
    for (float s : options.sizes) fonts_.emplace_back(s, f);
    return false;
  }
  const bool symbols = readable(options.symbol_path);
  for (float size : options.sizes) {
    ImFontConfig base;
    base.OversampleH = 1;  // Hangul at these sizes gains nothing from horizontal oversampling
    base.OversampleV = 1;
    base.PixelSnapH = true;
    ImFont* font =
        io.Fonts->AddFontFromFileTTF(options.korean_path.c_str(), size, &base, kBaseRanges);
    if (!font) continue;
    if (options.full_korean) {
      ImFontConfig merge = base;
      merge.MergeMode = true;
      io.Fonts->AddFontFromFileTTF(options.korean_path.c_str(), size, &merge, kHangulRanges);
    }
    if (symbols) {
      ImFontConfig merge = base;
      merge.MergeMode = true;
      io.Fonts->AddFontFromFileTTF(options.symbol_path.c_str(), size, &merge, kSymbolRanges);
    }
    // The emoji variation selector after ⚠ has no glyph anywhere: make it an empty one rather
    // than the fallback box.
    io.Fonts->AddCustomRectFontGlyph(font, 0xFE0F, 1, 1, 0.0f);
    fonts_.emplace_back(size, font);
  }
  std::sort(fonts_.begin(), fonts_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return !fonts_.empty();
}

bool FontSet::build(const FontOptions& options) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (!options.cache_file.empty() && restore_font_atlas(atlas, options.cache_file)) return true;
  if (!atlas.Build()) return false;
  if (!options.cache_file.empty()) (void)save_font_atlas(atlas, options.cache_file);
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
