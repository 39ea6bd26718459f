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

namespace quonvel::viewer::gui {

namespace {

// One font file's glyphs in one font of the atlas (one ImFontConfig).
struct GlyphSource {
  stbtt_fontinfo info{};
  stbtt_pack_range range{};
  stbrp_rect* rects = nullptr;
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

// A run of one source's glyphs, rendered by whichever thread takes it.
struct RenderJob {
  const GlyphSource* src;
  int begin;
  int end;
};

// Small enough that the threads finish close together, large enough that taking one costs
// nothing beside rendering it (a Hangul glyph takes 5 to 15 us).
constexpr int kGlyphsPerJob = 64;
constexpr int kMaxRenderThreads = 8;

// Renders the jobs not yet taken into their rectangles of the texture.
void render_jobs(const stbtt_pack_context& shared, const std::vector<RenderJob>& jobs,
                 std::atomic<std::size_t>& next) {
  // Rendering sets the context's oversampling for the run and puts it back: a copy per thread.
  stbtt_pack_context spc = shared;
  for (std::size_t j = next.fetch_add(1, std::memory_order_relaxed); j < jobs.size();
       j = next.fetch_add(1, std::memory_order_relaxed)) {
    const RenderJob& job = jobs[j];
    stbtt_pack_range part = job.src->range;
    part.array_of_unicode_codepoints += job.begin;
    part.chardata_for_range += job.begin;
    part.num_chars = job.end - job.begin;
    stbtt_PackFontRangesRenderIntoRects(&spc, &job.src->info, &part, 1, job.src->rects + job.begin);
  }
}

void render_all(const stbtt_pack_context& spc, const std::vector<GlyphSource>& sources,
                int threads) {
  std::vector<RenderJob> jobs;
  for (const GlyphSource& s : sources) {
    const int n = static_cast<int>(s.codepoints.size());
    for (int begin = 0; begin < n; begin += kGlyphsPerJob)
      jobs.push_back({&s, begin, std::min(n, begin + kGlyphsPerJob)});
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&] { render_jobs(spc, jobs, next); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running (this one at least) render it all
    }
  }
  render_jobs(spc, jobs, next);
}

// Which codepoints each source gives its font, as ImGui decides it.
bool choose_glyphs(ImFontAtlas& atlas, std::vector<GlyphSource>& sources) {
  std::vector<GlyphDest> dests(static_cast<std::size_t>(atlas.Fonts.Size));
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas.ConfigData[i];
    GlyphSource& s = sources[static_cast<std::size_t>(i)];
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

// Each glyph's rectangle (bitmap box, padding and oversampling); returns the area of them all.
int measure_glyphs(const ImFontAtlas& atlas, std::vector<GlyphSource>& sources,
                   std::vector<stbrp_rect>& rects, std::vector<stbtt_packedchar>& packed) {
  std::size_t total = 0;
  for (const GlyphSource& s : sources) total += s.codepoints.size();
  rects.assign(total, stbrp_rect{});
  packed.assign(total, stbtt_packedchar{});
  int surface = 0;
  std::size_t at = 0;
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    GlyphSource& s = sources[static_cast<std::size_t>(i)];
    if (s.codepoints.empty()) continue;
    const ImFontConfig& cfg = atlas.ConfigData[i];
    const int n = static_cast<int>(s.codepoints.size());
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
    const float scale = cfg.SizePixels > 0
                            ? stbtt_ScaleForPixelHeight(&s.info, cfg.SizePixels)
                            : stbtt_ScaleForMappingEmToPixels(&s.info, -cfg.SizePixels);
    const int padding = atlas.TexGlyphPadding;
    for (int g = 0; g < n; ++g) {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      const int glyph = stbtt_FindGlyphIndex(&s.info, s.codepoints[static_cast<std::size_t>(g)]);
      stbtt_GetGlyphBitmapBoxSubpixel(&s.info, glyph, scale * static_cast<float>(cfg.OversampleH),
                                      scale * static_cast<float>(cfg.OversampleV), 0, 0, &x0, &y0,
                                      &x1, &y1);
      s.rects[g].w = x1 - x0 + padding + cfg.OversampleH - 1;
      s.rects[g].h = y1 - y0 + padding + cfg.OversampleV - 1;
      surface += s.rects[g].w * s.rects[g].h;
    }
  }
  return surface;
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

bool build_with_machine_threads(ImFontAtlas* atlas) {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return build_font_atlas(*atlas, std::clamp(hw, 1, kMaxRenderThreads));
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
  const int surface = measure_glyphs(atlas, sources, rects, packed);

  // ImGui's width for the area: the skyline packer needs one, the height follows from packing.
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
  atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) != 0
                        ? atlas.TexHeight + 1
                        : ImUpperPowerOfTwo(atlas.TexHeight);
  atlas.TexUvScale =
      ImVec2(1.0f / static_cast<float>(atlas.TexWidth), 1.0f / static_cast<float>(atlas.TexHeight));
  const std::size_t pixels =
      static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight);
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::memset(atlas.TexPixelsAlpha8, 0, pixels);
  spc.pixels = atlas.TexPixelsAlpha8;
  spc.height = atlas.TexHeight;

  render_all(spc, sources, threads);
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas.ConfigData[i];
    const GlyphSource& s = sources[static_cast<std::size_t>(i)];
    if (cfg.RasterizerMultiply == 1.0f || s.codepoints.empty()) continue;
    unsigned char table[256];
    ImFontAtlasBuildMultiplyCalcLookupTable(table, cfg.RasterizerMultiply);
    for (std::size_t g = 0; g < s.codepoints.size(); ++g) {
      const stbrp_rect& r = s.rects[g];
      if (r.was_packed)
        ImFontAtlasBuildMultiplyRectAlpha8(table, atlas.TexPixelsAlpha8, r.x, r.y, r.w, r.h,
                                           atlas.TexWidth);
    }
  }
  stbtt_PackEnd(&spc);

  set_up_fonts(atlas, sources);
  ImFontAtlasBuildFinish(&atlas);
  return true;
}

}  // namespace quonvel::viewer::gui
