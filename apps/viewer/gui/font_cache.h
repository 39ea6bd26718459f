#pragma once
// The baked font atlas kept in a file: baking every Hangul syllable at each start took more than
// a second before the first card could show, while the result only changes with the font files
// and the sizes. The file holds the atlas's pixels (one byte each) and every font's glyph table,
// under a key made of the ImGui version, the atlas settings and the caller's description of its
// fonts (sizes, ranges, file contents), so a changed font file or size bakes and writes it anew.
// A start that finds the file needs neither the fonts' outlines nor a bake. Main thread only
// (ImGui context).

#include <filesystem>
#include <string_view>

struct ImFontAtlas;

namespace quonvel::viewer::gui {

// Writes the built atlas to `file` (private, replaced whole) under `key`; false when it cannot
// be written.
bool save_font_atlas(const ImFontAtlas& atlas, std::string_view key,
                     const std::filesystem::path& file);
// Gives the atlas, which holds no fonts yet, the `fonts` fonts and the pixels stored in `file`
// under `key`, as a build would have left them; false (atlas unchanged) when the file is
// missing, damaged or holds other fonts.
bool restore_font_atlas(ImFontAtlas& atlas, std::string_view key, int fonts,
                        const std::filesystem::path& file);

}  // namespace quonvel::viewer::gui
