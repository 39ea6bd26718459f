#pragma once
// The interface fonts: NanumGothic with the Hangul syllables, DejaVu Sans merged in for the
// symbols it lacks (⚠ and friends). ImGui bakes every glyph per size, and all 11,172 syllables
// cost about 150 ms and a quarter of a 2048 x 2048 atlas per size: baking each of the eight
// sizes the screens use took 1.5 to 3 s at start-up. Two sizes are baked; the screens' other
// sizes (10.5 to 14.5) are drawn from the nearest larger one, scaled down.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace quonvel::viewer::gui {

inline constexpr const char* kKoreanFontPath = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
inline constexpr const char* kSymbolFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct FontOptions {
  std::vector<float> sizes = {13.0f, 16.0f};
  // The window's scale factor: each size is baked at `scale` times its size, so text stays
  // sharp on a screen drawn at that scale, and is laid out at its own size (ImFont::Scale).
  float scale = 1.0f;
  // Every Hangul syllable (11,172 glyphs a size); tests that only need Latin text turn it off.
  bool full_korean = true;
  std::string korean_path = kKoreanFontPath;
  std::string symbol_path = kSymbolFontPath;
  // Where the baked atlas is kept between starts (font_cache.h); empty: baked every time.
  std::filesystem::path cache_file;

  bool operator==(const FontOptions&) const = default;
};

class FontSet {
 public:
  // Gives `atlas` (empty) the fonts and builds it: from the cache file when it holds these fonts
  // (the font files are then only hashed, never parsed or baked), else baked and written to the
  // cache file; a bake renders on several threads (font_builder.h) unless the atlas was given
  // a builder. Without a readable Korean font the message goes to `err` and ImGui's own font
  // serves. False when no atlas could be built. Needs no ImGui context: the window's start-up
  // runs it on a thread of its own while the window and GL context are made.
  // `may_save`, when given, is asked before a baked atlas is written to the cache file (it may
  // wait for the answer): false leaves the file as it is.
  bool load(ImFontAtlas& atlas, const FontOptions& options, std::FILE* err,
            const std::function<bool()>& may_save = {});
  // The baked font for a point size: the smallest baked size not below it, else the largest.
  ImFont* font(float size) const;
  // The size in points a font from font() is laid out at (its baked size over the scale).
  static float point_size(const ImFont* font);
  float default_size() const { return 13.0f; }
  // Whether the last load took the atlas from the cache file.
  bool from_cache() const { return from_cache_; }

 private:
  std::vector<std::pair<float, ImFont*>> fonts_;
  bool from_cache_ = false;
};

}  // namespace quonvel::viewer::gui
