// The font atlas a first start bakes (no cache file), with the viewer's builder (glyphs
// rendered on all but one core) beside ImGui's own stb_truetype builder on the same fonts, in
// alternating rounds. Wall time: the point of the builder is the threads, which CPU time would
// count against it. The figures are microseconds per bake.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <memory>

#include "paired.h"
#include "viewer/gui/font_builder.h"
#include "viewer/gui/fonts.h"

namespace {

using quonvel::bench::Measured;
using quonvel::bench::PairedOptions;
using quonvel::bench::run_paired;
using quonvel::bench::timed;
using namespace quonvel::viewer::gui;

// One bake, from adding the fonts to the finished atlas; nothing measured when it failed.
Measured bake(const ImFontBuilderIO* builder) {
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->FontBuilderIO = builder;
  FontSet fonts;
  bool ok = false;
  Measured m = timed([&] {
    ok = fonts.load(*atlas, FontOptions{}, stderr);
    return 1;
  });
  if (!ok || fonts.from_cache()) m.amount = 0;
  return m;
}

void BM_FontBakeVsImGui(benchmark::State& state) {
  PairedOptions options;
  options.rounds = 10;
  options.figure.time_per_item = true;
  run_paired(
      state, [] { return bake(parallel_font_builder()); },
      [] { return bake(ImFontAtlasGetBuilderForStbTruetype()); }, options);
}

BENCHMARK(BM_FontBakeVsImGui)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
