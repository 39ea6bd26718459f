#include "viewer/gui/font_builder.h"

#include <imgui.h>
#include <imgui_internal.h>
// The rectangle packer first: stb_truetype then takes its rectangle type, not a stand-in.
#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace quonvel::viewer::gui {

namespace {

// One font file's glyphs in one font of the atlas (one ImFontConfig).
struct GlyphSource {
  const ImFontConfig* cfg = nullptr;
  stbtt_fontinfo info{};
  stbtt_pack_range range{};
  float scale = 0.0f;
  stbrp_rect* rects = nullptr;  // their places in the texture
  stbtt_packedchar* packed = nullptr;
  const ImWchar* ranges = nullptr;
  int dst = -1;
  int highest = 0;
  // The codepoints it gives its font, ascending: those in its ranges that the file has and no
  // earlier source of the font gave.
  std::vector<int> codepoints;
};

// A font of the atlas: its sources' highest codepoint, and the codepoints given so far.
struct GlyphDest {
  int highest = 0;
  ImBitVector given;
};

// A run of one source's glyphs. A glyph's bitmap does not depend on where it is packed: each
// run is measured, then rendered into a strip of its own while the texture is being packed,
// then copied to its places.
struct GlyphRun {
  const GlyphSource* src = nullptr;
  int begin = 0;
  int end = 0;
  std::vector<stbrp_rect> in_strip;  // packing reorders the source's rectangles: a copy
  int strip_width = 0;
  std::vector<unsigned char> strip;
};

// Small enough that the threads finish close together, large enough that taking one costs
// nothing beside rendering it (a Hangul glyph takes about 10 us).
constexpr int kGlyphsPerRun = 64;
constexpr int kMaxThreads = 8;

// What the bake's threads share. Each stage hands its runs out one at a time. Every run is
// measured before any is rendered, so that the packing (all the sizes at once, on one thread:
// the longest serial step) starts as early as it can; the runs are copied once all are
// rendered and the texture is packed.
struct Bake {
  ImFontAtlas& atlas;
  std::vector<GlyphRun> runs;
  std::atomic<std::size_t> next_measure{0}, next_render{0}, next_copy{0};
  std::atomic<std::size_t> unmeasured{0}, unrendered{0};
  std::atomic<bool> packed{false};

  GlyphRun* take(std::atomic<std::size_t>& next) {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    return i < runs.size() ? &runs[i] : nullptr;
  }
  static void done(std::atomic<std::size_t>& left) {
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_all();
  }
  static void wait_none(std::atomic<std::size_t>& left) {
    for (std::size_t n = left.load(std::memory_order_acquire); n != 0;
         n = left.load(std::memory_order_acquire))
      left.wait(n);
  }
  void wait_packed() {
    while (!packed.load(std::memory_order_acquire)) packed.wait(false);
  }
};

// Each glyph's rectangle (bitmap box, padding and oversampling), as ImGui measures it.
void measure(const ImFontAtlas& atlas, GlyphRun& run) {
  const GlyphSource& s = *run.src;
  const ImFontConfig& cfg = *s.cfg;
  const int padding = atlas.TexGlyphPadding;
  run.in_strip.assign(static_cast<std::size_t>(run.end - run.begin), stbrp_rect{});
  for (int g = run.begin; g < run.end; ++g) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const int glyph = stbtt_FindGlyphIndex(&s.info, s.codepoints[static_cast<std::size_t>(g)]);
    stbtt_GetGlyphBitmapBoxSubpixel(&s.info, glyph, s.scale * static_cast<float>(cfg.OversampleH),
                                    s.scale * static_cast<float>(cfg.OversampleV), 0, 0, &x0, &y0,
                                    &x1, &y1);
    stbrp_rect& r = s.rects[g];
    r.w = x1 - x0 + padding + cfg.OversampleH - 1;
    r.h = y1 - y0 + padding + cfg.OversampleV - 1;
    run.in_strip[static_cast<std::size_t>(g - run.begin)] = r;
  }
}

// The run's glyphs side by side in its strip, rendered by stb_truetype as into the texture.
void render(const ImFontAtlas& atlas, GlyphRun& run) {
  int height = 0;
  for (stbrp_rect& r : run.in_strip) {
    r.x = run.strip_width;
    r.y = 0;
    r.was_packed = 1;
    run.strip_width += r.w;
    height = std::max(height, r.h);
  }
  run.strip.assign(static_cast<std::size_t>(run.strip_width) * static_cast<std::size_t>(height), 0);
  stbtt_pack_context spc{};
  spc.pixels = run.strip.data();
  spc.width = run.strip_width;
  spc.height = height;
  spc.stride_in_bytes = run.strip_width;
  spc.padding = atlas.TexGlyphPadding;
  spc.h_oversample = spc.v_oversample = 1;
  stbtt_pack_range part = run.src->range;
  part.array_of_unicode_codepoints += run.begin;
  part.chardata_for_range += run.begin;
  part.num_chars = run.end - run.begin;
  stbtt_PackFontRangesRenderIntoRects(&spc, &run.src->info, &part, 1, run.in_strip.data());
}

// The run's bitmaps to their packed places; their texture coordinates from those places.
void copy(ImFontAtlas& atlas, GlyphRun& run) {
  const GlyphSource& s = *run.src;
  const int pad = atlas.TexGlyphPadding;
  unsigned char multiply[256];
  const bool brighten = s.cfg->RasterizerMultiply != 1.0f;
  if (brighten) ImFontAtlasBuildMultiplyCalcLookupTable(multiply, s.cfg->RasterizerMultiply);
  for (int g = run.begin; g < run.end; ++g) {
    const stbrp_rect& r = s.rects[g];
    const stbrp_rect& from = run.in_strip[static_cast<std::size_t>(g - run.begin)];
    stbtt_packedchar& pc = s.packed[g];
    if (!r.was_packed || r.w == 0 || r.h == 0) {
      pc = stbtt_packedchar{};  // not rendered into the texture, as in ImGui's builder
      continue;
    }
    // stb_truetype left `from` on the glyph's bitmap, inside the padding.
    for (int y = 0; y < from.h; ++y) {
      std::memcpy(atlas.TexPixelsAlpha8 + (r.y + pad + y) * atlas.TexWidth + r.x + pad,
                  run.strip.data() + (from.y + y) * run.strip_width + from.x,
                  static_cast<std::size_t>(from.w));
    }
    pc.x0 = static_cast<unsigned short>(r.x + pad);
    pc.y0 = static_cast<unsigned short>(r.y + pad);
    pc.x1 = static_cast<unsigned short>(r.x + r.w);
    pc.y1 = static_cast<unsigned short>(r.y + r.h);
    if (brighten) {
      ImFontAtlasBuildMultiplyRectAlpha8(multiply, atlas.TexPixelsAlpha8, r.x + pad, r.y + pad,
                                         r.w - pad, r.h - pad, atlas.TexWidth);
    }
  }
  run.strip = {};
}

void measure_runs(Bake& b) {
  while (GlyphRun* run = b.take(b.next_measure)) {
    measure(b.atlas, *run);
    Bake::done(b.unmeasured);
  }
  Bake::wait_none(b.unmeasured);
}

void render_and_copy_runs(Bake& b) {
  while (GlyphRun* run = b.take(b.next_render)) {
    render(b.atlas, *run);
    Bake::done(b.unrendered);
  }
  b.wait_packed();
  Bake::wait_none(b.unrendered);
  while (GlyphRun* run = b.take(b.next_copy)) copy(b.atlas, *run);
}

// Which codepoints each source gives its font, as ImGui decides it.
bool choose_glyphs(ImFontAtlas& atlas, std::vector<GlyphSource>& sources) {
  std::vector<GlyphDest> dests(static_cast<std::size_t>(atlas.Fonts.Size));
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas.ConfigData[i];
    GlyphSource& s = sources[static_cast<std::size_t>(i)];
    s.cfg = &cfg;
    for (int f = 0; f < atlas.Fonts.Size && s.dst < 0; ++f) {
      if (atlas.Fonts[f] == cfg.DstFont) s.dst = f;
    }
    if (s.dst < 0) return false;
    const auto* data = static_cast<const unsigned char*>(cfg.FontData);
    const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
    if (offset < 0 || !stbtt_InitFont(&s.info, data, offset)) return false;
    s.ranges = cfg.GlyphRanges != nullptr ? cfg.GlyphRanges : atlas.GetGlyphRangesDefault();
    for (const ImWchar* r = s.ranges; r[0] != 0 && r[1] != 0; r += 2)
      s.highest = std::max(s.highest, static_cast<int>(r[1]));
    GlyphDest& d = dests[static_cast<std::size_t>(s.dst)];
    d.highest = std::max(d.highest, s.highest);
  }
  for (GlyphSource& s : sources) {
    GlyphDest& d = dests[static_cast<std::size_t>(s.dst)];
    if (d.given.Storage.empty()) d.given.Create(d.highest + 1);
    for (const ImWchar* r = s.ranges; r[0] != 0 && r[1] != 0; r += 2) {
      for (int c = r[0]; c <= r[1]; ++c) {
        if (d.given.TestBit(c) || stbtt_FindGlyphIndex(&s.info, c) == 0) continue;
        d.given.SetBit(c);
        s.codepoints.push_back(c);
      }
    }
    // ImGui lists them from a bit set: ascending whatever the order of the ranges.
    std::sort(s.codepoints.begin(), s.codepoints.end());
  }
  return true;
}

// Each source's share of the rectangles and glyph records, its scale, and its runs.
void plan(std::vector<GlyphSource>& sources, std::vector<stbrp_rect>& rects,
          std::vector<stbtt_packedchar>& packed, std::vector<GlyphRun>& runs) {
  std::size_t total = 0;
  for (const GlyphSource& s : sources) total += s.codepoints.size();
  rects.assign(total, stbrp_rect{});
  packed.assign(total, stbtt_packedchar{});
  std::size_t at = 0;
  for (GlyphSource& s : sources) {
    const int n = static_cast<int>(s.codepoints.size());
    if (n == 0) continue;
    const ImFontConfig& cfg = *s.cfg;
    s.rects = &rects[at];
    s.packed = &packed[at];
    at += s.codepoints.size();
    s.range.font_size = cfg.SizePixels;
    s.range.first_unicode_codepoint_in_range = 0;
    s.range.array_of_unicode_codepoints = s.codepoints.data();
    s.range.num_chars = n;
    s.range.chardata_for_range = s.packed;
    s.range.h_oversample = static_cast<unsigned char>(cfg.OversampleH);
    s.range.v_oversample = static_cast<unsigned char>(cfg.OversampleV);
    s.scale = cfg.SizePixels > 0 ? stbtt_ScaleForPixelHeight(&s.info, cfg.SizePixels)
                                 : stbtt_ScaleForMappingEmToPixels(&s.info, -cfg.SizePixels);
    for (int begin = 0; begin < n; begin += kGlyphsPerRun) {
      GlyphRun& run = runs.emplace_back();
      run.src = &s;
      run.begin = begin;
      run.end = std::min(n, begin + kGlyphsPerRun);
    }
  }
}

// ImGui's texture width for the glyphs' area, their places, and the texture (cleared).
void pack(ImFontAtlas& atlas, std::vector<GlyphSource>& sources) {
  int surface = 0;
  for (const GlyphSource& s : sources) {
    for (std::size_t g = 0; g < s.codepoints.size(); ++g) surface += s.rects[g].w * s.rects[g].h;
  }
  const int side = static_cast<int>(std::sqrt(static_cast<float>(surface))) + 1;
  if (atlas.TexDesiredWidth > 0) {
    atlas.TexWidth = atlas.TexDesiredWidth;
  } else {
    atlas.TexWidth = side >= 4096 * 0.7f   ? 4096
                     : side >= 2048 * 0.7f ? 2048
                     : side >= 1024 * 0.7f ? 1024
                                           : 512;
  }
  // The custom rectangles (mouse cursors, lines, the empty glyph) first, in the top left.
  constexpr int kTexHeightMax = 1024 * 32;
  stbtt_pack_context spc{};
  stbtt_PackBegin(&spc, nullptr, atlas.TexWidth, kTexHeightMax, 0, atlas.TexGlyphPadding, nullptr);
  ImFontAtlasBuildPackCustomRects(&atlas, spc.pack_info);
  for (GlyphSource& s : sources) {
    const int n = static_cast<int>(s.codepoints.size());
    if (n == 0) continue;
    stbrp_pack_rects(static_cast<stbrp_context*>(spc.pack_info), s.rects, n);
    for (int g = 0; g < n; ++g) {
      if (s.rects[g].was_packed)
        atlas.TexHeight = std::max(atlas.TexHeight, s.rects[g].y + s.rects[g].h);
    }
  }
  stbtt_PackEnd(&spc);
  atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) != 0
                        ? atlas.TexHeight + 1
                        : ImUpperPowerOfTwo(atlas.TexHeight);
  atlas.TexUvScale =
      ImVec2(1.0f / static_cast<float>(atlas.TexWidth), 1.0f / static_cast<float>(atlas.TexHeight));
  const std::size_t pixels =
      static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight);
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::memset(atlas.TexPixelsAlpha8, 0, pixels);
}

// Gives each font its metrics and glyphs from the rendered rectangles.
void set_up_fonts(ImFontAtlas& atlas, std::vector<GlyphSource>& sources) {
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    GlyphSource& s = sources[static_cast<std::size_t>(i)];
    if (s.codepoints.empty()) continue;
    ImFontConfig& cfg = atlas.ConfigData[i];
    ImFont* font = cfg.DstFont;
    const float scale = stbtt_ScaleForPixelHeight(&s.info, cfg.SizePixels);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&s.info, &ascent, &descent, &gap);
    // ImGui's rounding, to the bit: away from zero by one, then towards zero.
    ImFontAtlasBuildSetupFont(
        &atlas, font, &cfg,
        ImFloor(static_cast<float>(ascent) * scale + static_cast<float>(ascent > 0 ? 1 : -1)),
        ImFloor(static_cast<float>(descent) * scale + static_cast<float>(descent > 0 ? 1 : -1)));
    const float off_x = cfg.GlyphOffset.x;
    const float off_y = cfg.GlyphOffset.y + IM_ROUND(font->Ascent);
    const int n = static_cast<int>(s.codepoints.size());
    for (int g = 0; g < n; ++g) {
      stbtt_aligned_quad q;
      float x = 0.0f, y = 0.0f;
      stbtt_GetPackedQuad(s.packed, atlas.TexWidth, atlas.TexHeight, g, &x, &y, &q, 0);
      font->AddGlyph(&cfg, static_cast<ImWchar>(s.codepoints[static_cast<std::size_t>(g)]),
                     q.x0 + off_x, q.y0 + off_y, q.x1 + off_x, q.y1 + off_y, q.s0, q.t0, q.s1, q.t1,
                     s.packed[g].xadvance);
    }
  }
}

// The cores this program may run on (a program started under taskset gets fewer than the
// machine has). One is left to the program's start-up, which makes the window meanwhile.
bool build_with_machine_threads(ImFontAtlas* atlas) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0
                        ? CPU_COUNT(&set)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return build_font_atlas(*atlas, std::clamp(cores - 1, 1, kMaxThreads));
}

const ImFontBuilderIO kParallelBuilder = {build_with_machine_threads};

}  // namespace

const ImFontBuilderIO* parallel_font_builder() { return &kParallelBuilder; }

bool build_font_atlas(ImFontAtlas& atlas, int threads) {
  IM_ASSERT(atlas.ConfigData.Size > 0);
  ImFontAtlasBuildInit(&atlas);
  atlas.TexID = ImTextureID{};
  atlas.TexWidth = atlas.TexHeight = 0;
  atlas.TexUvScale = ImVec2(0.0f, 0.0f);
  atlas.TexUvWhitePixel = ImVec2(0.0f, 0.0f);
  atlas.ClearTexData();

  std::vector<GlyphSource> sources(static_cast<std::size_t>(atlas.ConfigData.Size));
  if (!choose_glyphs(atlas, sources)) return false;
  std::vector<stbrp_rect> rects;
  std::vector<stbtt_packedchar> packed;
  Bake b{atlas};
  plan(sources, rects, packed, b.runs);
  b.unmeasured = b.runs.size();
  b.unrendered = b.runs.size();
  {
    std::vector<std::jthread> helpers;
    for (int t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back([&b] {
          measure_runs(b);
          render_and_copy_runs(b);
        });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the ones running (this one at least) do it all
      }
    }
    // This thread packs while the helpers render, then joins in.
    measure_runs(b);
    pack(atlas, sources);
    b.packed.store(true, std::memory_order_release);
    b.packed.notify_all();
    render_and_copy_runs(b);
  }
  set_up_fonts(atlas, sources);
  ImFontAtlasBuildFinish(&atlas);
  return true;
}

}  // namespace quonvel::viewer::gui
