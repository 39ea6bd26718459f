#include "viewer/gui/font_cache.h"

#include <imgui.h>

#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"

namespace quonvel::viewer::gui {

namespace {

constexpr std::string_view kMagic = "QVATLAS1\n";

// FNV-1a over the font file's first 64 KiB (its tables' directory and headers) and a byte of
// every 4 KiB after: a different font file changes it, and the start-up does not read all of
// the 20 MiB of font data a second time.
std::uint64_t content_hash(const void* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; i += i < 65536 ? 1 : 4096) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

template <typename T>
void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fixed-size values off the file's text; every read checks the length left.
struct Reader {
  std::string_view in;
  template <typename T>
  bool get(T& value) {
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
  }
  bool bytes(void* dst, std::size_t n) {
    if (in.size() < n) return false;
    std::memcpy(dst, in.data(), n);
    in.remove_prefix(n);
    return true;
  }
};

}  // namespace

std::string font_atlas_key(const ImFontAtlas& atlas) {
  std::string key =
      fmt::format("imgui {} flags {} width {} padding {} fonts {}\n", IMGUI_VERSION, atlas.Flags,
                  atlas.TexDesiredWidth, atlas.TexGlyphPadding, atlas.Fonts.Size);
  for (const ImFontConfig& c : atlas.ConfigData) {
    int font = 0;
    while (font < atlas.Fonts.Size && atlas.Fonts[font] != c.DstFont) ++font;
    key += fmt::format("font {} size {} merge {} over {}x{} snap {} data {} {:016x} ranges", font,
                       c.SizePixels, c.MergeMode, c.OversampleH, c.OversampleV, c.PixelSnapH,
                       c.FontDataSize,
                       content_hash(c.FontData, static_cast<std::size_t>(c.FontDataSize)));
    for (const ImWchar* r = c.GlyphRanges; r != nullptr && *r != 0; ++r)
      key += fmt::format(" {}", *r);
    key += "\n";
  }
  // Custom glyphs (an empty glyph for the emoji variation selector) are part of it too.
  for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
    if (r.Font == nullptr) continue;  // the build's own rectangles (cursors, lines)
    key += fmt::format("custom {} {}x{} {}\n", r.GlyphID, r.Width, r.Height, r.GlyphAdvanceX);
  }
  return key;
}

bool save_font_atlas(const ImFontAtlas& atlas, const std::filesystem::path& file) {
  if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexWidth <= 0 || atlas.TexHeight <= 0) return false;
  std::string out(kMagic);
  const std::string key = font_atlas_key(atlas);
  put(out, static_cast<std::uint32_t>(key.size()));
  out += key;
  put(out, atlas.TexWidth);
  put(out, atlas.TexHeight);
  put(out, atlas.TexUvScale);
  put(out, atlas.TexUvWhitePixel);
  put(out, atlas.TexUvLines);
  out.append(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8),
             static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight));
  for (const ImFont* f : atlas.Fonts) {
    put(out, f->FontSize);
    put(out, f->Ascent);
    put(out, f->Descent);
    put(out, f->FallbackChar);
    put(out, f->EllipsisChar);
    put(out, f->DotChar);
    put(out, static_cast<std::uint32_t>(f->Glyphs.Size));
    out.append(reinterpret_cast<const char*>(f->Glyphs.Data),
               sizeof(ImFontGlyph) * static_cast<std::size_t>(f->Glyphs.Size));
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return base::write_private_file(file, out).has_value();
}

bool restore_font_atlas(ImFontAtlas& atlas, const std::filesystem::path& file) {
  auto text = base::read_file(file);
  if (!text || !text->starts_with(kMagic)) return false;
  Reader r{std::string_view(*text).substr(kMagic.size())};
  std::uint32_t key_size = 0;
  if (!r.get(key_size) || r.in.size() < key_size) return false;
  if (r.in.substr(0, key_size) != font_atlas_key(atlas)) return false;
  r.in.remove_prefix(key_size);
  int w = 0, h = 0;
  ImVec2 uv_scale, white;
  ImVec4 lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  if (!r.get(w) || !r.get(h) || !r.get(uv_scale) || !r.get(white) || !r.get(lines)) return false;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (r.in.size() < pixels) return false;
  std::string_view pixel_bytes = r.in.substr(0, pixels);
  r.in.remove_prefix(pixels);
  struct Font {
    float size, ascent, descent;
    ImWchar fallback, ellipsis, dot;
    ImVector<ImFontGlyph> glyphs;
  };
  std::vector<Font> fonts(static_cast<std::size_t>(atlas.Fonts.Size));
  for (Font& f : fonts) {
    std::uint32_t count = 0;
    if (!r.get(f.size) || !r.get(f.ascent) || !r.get(f.descent) || !r.get(f.fallback) ||
        !r.get(f.ellipsis) || !r.get(f.dot) || !r.get(count)) {
      return false;
    }
    if (count > r.in.size() / sizeof(ImFontGlyph)) return false;
    f.glyphs.resize(static_cast<int>(count));
    if (!r.bytes(f.glyphs.Data, sizeof(ImFontGlyph) * count)) return false;
  }
  if (!r.in.empty()) return false;

  // All read and checked: the atlas takes it over as a build would have left it.
  atlas.ClearTexData();
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::memcpy(atlas.TexPixelsAlpha8, pixel_bytes.data(), pixels);
  atlas.TexWidth = w;
  atlas.TexHeight = h;
  atlas.TexUvScale = uv_scale;
  atlas.TexUvWhitePixel = white;
  std::memcpy(atlas.TexUvLines, lines, sizeof lines);
  for (int i = 0; i < atlas.Fonts.Size; ++i) {
    ImFont* font = atlas.Fonts[i];
    Font& f = fonts[static_cast<std::size_t>(i)];
    font->ContainerAtlas = &atlas;
    font->ConfigData = nullptr;
    font->ConfigDataCount = 0;
    for (const ImFontConfig& c : atlas.ConfigData) {
      if (c.DstFont != font) continue;
      if (font->ConfigData == nullptr) font->ConfigData = &c;
      ++font->ConfigDataCount;
    }
    font->FontSize = f.size;
    font->Ascent = f.ascent;
    font->Descent = f.descent;
    font->FallbackChar = f.fallback;
    font->EllipsisChar = f.ellipsis;
    font->DotChar = f.dot;
    font->Glyphs.swap(f.glyphs);
    font->BuildLookupTable();
  }
  atlas.TexReady = true;
  return true;
}

}  // namespace quonvel::viewer::gui
