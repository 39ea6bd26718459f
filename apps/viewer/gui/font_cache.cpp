/*
 * Writes a built atlas as one byte string and reads it back from a memory mapping. The file holds,
 * in order: the magic, a length-prefixed key, texture size, UV scale, white pixel, line UVs, one
 * byte per pixel, the font count, and for each font its metrics, special characters and raw glyph
 * array. Restore parses and checks everything into locals before it touches the atlas, so any
 * failure leaves the atlas as it was.
 */
#include "viewer/gui/font_cache.h"

#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "viewer/gui/mapped_file.h"

namespace quonvel::viewer::gui {

namespace {

// A file that does not begin with these bytes is refused before anything else is read.
constexpr std::string_view kMagic = "QVATLAS2\n";

// The caller's key with what this file's layout depends on.
std::string full_key(const ImFontAtlas& atlas, std::string_view key) {
  // Glyphs are stored as raw struct bytes, so the ImGui version and sizeof(ImFontGlyph) are in the
  // key: a file written under another layout fails the key comparison instead of being misread.
  return fmt::format("imgui {} flags {} width {} padding {} glyph {}\n{}", IMGUI_VERSION,
                     atlas.Flags, atlas.TexDesiredWidth, atlas.TexGlyphPadding, sizeof(ImFontGlyph),
                     key);
}

template <typename T>
void put(std::string& out, const T& value) {
  // Appends the value's in-memory bytes unchanged; Reader::get copies them back the same way.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fixed-size values off the file's bytes; every read checks the length left.
struct Reader {
  std::string_view in;
  template <typename T>
  bool get(T& value) {
    // A read past the end returns false and consumes nothing, so a truncated file fails at the
    // first short field.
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

bool save_font_atlas(const ImFontAtlas& atlas, std::string_view key,
                     const std::filesystem::path& file) {
  // An atlas with no pixels has nothing worth storing.
  if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexWidth <= 0 || atlas.TexHeight <= 0) return false;
  std::string out(kMagic);
  const std::string k = full_key(atlas, key);
  // The length prefix lets restore compare the key with one substring, without scanning for its
  // end.
  put(out, static_cast<std::uint32_t>(k.size()));
  out += k;
  put(out, atlas.TexWidth);
  put(out, atlas.TexHeight);
  put(out, atlas.TexUvScale);
  put(out, atlas.TexUvWhitePixel);
  put(out, atlas.TexUvLines);
  // Multiplied in size_t so that a large texture cannot overflow int.
  out.append(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8),
             static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight));
  put(out, static_cast<std::uint32_t>(atlas.Fonts.Size));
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
  // The folder is made first, since the write needs it to exist.
  if (!base::ensure_private_dir(file.parent_path())) return false;
  return base::write_private_file(file, out).has_value();
}

bool restore_font_atlas(ImFontAtlas& atlas, std::string_view key, int fonts,
                        const std::filesystem::path& file) {
  // Restoring only into an empty atlas keeps restored fonts from mixing with fonts already added.
  if (atlas.Fonts.Size != 0 || fonts <= 0) return false;
  // Mapped rather than read: the pixels are copied once, straight into the atlas. The cache
  // file is only ever replaced whole (a rename), never cut short under the mapping.
  auto mapped = MappedFile::open(file);
  if (!mapped) return false;
  const auto bytes = mapped->bytes();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(kMagic)) return false;
  Reader r{text.substr(kMagic.size())};
  std::uint32_t key_size = 0;
  // The key length is checked against the bytes left before substr is used on it.
  if (!r.get(key_size) || r.in.size() < key_size) return false;
  if (r.in.substr(0, key_size) != full_key(atlas, key)) return false;
  r.in.remove_prefix(key_size);
  int w = 0, h = 0;
  ImVec2 uv_scale, white;
  ImVec4 lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  if (!r.get(w) || !r.get(h) || !r.get(uv_scale) || !r.get(white) || !r.get(lines)) return false;
  // Caps the texture at 16384 x 16384, so a damaged size cannot ask for an unbounded allocation.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (r.in.size() < pixels) return false;
  std::string_view pixel_bytes = r.in.substr(0, pixels);
  r.in.remove_prefix(pixels);
  std::uint32_t count = 0;
  // The stored font count must match the caller's: a caller with two sizes passes 2, and a file
  // holding three fonts is refused.
  if (!r.get(count) || count != static_cast<std::uint32_t>(fonts)) return false;
  struct Font {
    float size, ascent, descent;
    ImWchar fallback, ellipsis, dot;
    ImVector<ImFontGlyph> glyphs;
  };
  std::vector<Font> read(count);
  for (Font& f : read) {
    std::uint32_t glyphs = 0;
    if (!r.get(f.size) || !r.get(f.ascent) || !r.get(f.descent) || !r.get(f.fallback) ||
        !r.get(f.ellipsis) || !r.get(f.dot) || !r.get(glyphs)) {
      return false;
    }
    // Dividing instead of multiplying means a huge count cannot overflow: with 1000 bytes left, at
    // most 1000 / sizeof(ImFontGlyph) glyphs are accepted.
    if (glyphs > r.in.size() / sizeof(ImFontGlyph)) return false;
    f.glyphs.resize(static_cast<int>(glyphs));
    if (!r.bytes(f.glyphs.Data, sizeof(ImFontGlyph) * glyphs)) return false;
  }
  // Bytes left over mean a different layout, so the file is refused.
  if (!r.in.empty()) return false;

  // All read and checked: the atlas takes it over as a build would have left it. The fonts
  // have no configuration (no outlines were read): the atlas is never built again.
  atlas.ClearTexData();
  // Allocated with IM_ALLOC so that ImGui's own allocator frees it later.
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::memcpy(atlas.TexPixelsAlpha8, pixel_bytes.data(), pixels);
  atlas.TexWidth = w;
  atlas.TexHeight = h;
  atlas.TexUvScale = uv_scale;
  atlas.TexUvWhitePixel = white;
  std::memcpy(atlas.TexUvLines, lines, sizeof lines);
  for (Font& f : read) {
    ImFont* font = IM_NEW(ImFont);
    atlas.Fonts.push_back(font);
    font->ContainerAtlas = &atlas;
    font->FontSize = f.size;
    font->Ascent = f.ascent;
    font->Descent = f.descent;
    font->FallbackChar = f.fallback;
    font->EllipsisChar = f.ellipsis;
    font->DotChar = f.dot;
    // Swapping hands over the glyph buffer without copying it.
    font->Glyphs.swap(f.glyphs);
    // Builds the per-codepoint index and advances that glyph lookups and text measuring use.
    font->BuildLookupTable();
  }
  // Marks the atlas as built, so IsBuilt reports true without a Build call.
  atlas.TexReady = true;
  return true;
}

}  // namespace quonvel::viewer::gui
