#pragma once
// The atlas builder the fonts are baked with: ImGui's stb_truetype builder step for step (the
// same glyphs, metrics, packing and texture size, so the same atlas to the byte), except that
// the glyphs are measured and rasterised on several threads. Rasterising the Hangul syllables
// is most of a bake (about 490 of 620 ms on one loaded core), and a glyph's bitmap does not
// depend on where it is packed: runs of glyphs are rendered into strips of their own while
// one thread packs, then copied to their places. No ImGui context is needed: the bake runs on
// the font thread before the window's context exists.

struct ImFontAtlas;
struct ImFontBuilderIO;

namespace quonvel::viewer::gui {

// For ImFontAtlas::FontBuilderIO: renders on all but one of the cores the program may use
// (at most 8).
const ImFontBuilderIO* parallel_font_builder();

// Builds `atlas` (fonts added, not built) rendering on `threads` threads (at least one: the
// caller's). False, like ImGui's builder, when a font's data cannot be read.
bool build_font_atlas(ImFontAtlas& atlas, int threads);

}  // namespace quonvel::viewer::gui
