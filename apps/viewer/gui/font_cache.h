#pragma once
// The baked font atlas kept in a file: baking every Hangul syllable at each start took more than
// a second before the first card could show, while the result only changes with the font files
// and the sizes. The file holds the atlas's pixels and every font's glyph table, under a key made
// of the ImGui version, the atlas settings, each font source's size, ranges and file data, so a
// changed font file or size bakes and writes it anew. Main thread only (ImGui context).

#include <filesystem>
#include <string>

struct ImFontAtlas;

namespace quonvel::viewer::gui {

// What the atlas's fonts were configured from (before building): a change of any part makes
// an earlier cache file unusable.
std::string font_atlas_key(const ImFontAtlas& atlas);
// Writes the built atlas to `file` (private, replaced whole); false when it cannot be written.
bool save_font_atlas(const ImFontAtlas& atlas, const std::filesystem::path& file);
// Gives the configured, unbuilt atlas the pixels and glyphs stored in `file` when its key
// matches; false (atlas unchanged) when the file is missing, damaged or for other fonts.
bool restore_font_atlas(ImFontAtlas& atlas, const std::filesystem::path& file);

}  // namespace quonvel::viewer::gui
