// How many 1080p NV12 frames a second the renderer can take in and draw on the software
// rasteriser, next to a memcpy of the same bytes in the same run (the floor any upload pays).

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/testing/xvfb.h"
#include "viewer/gpu/gl_window.h"
#include "viewer/gpu/renderer.h"

namespace {

using quonvel::viewer::gpu::nv12_size;

constexpr std::uint32_t kW = 1920, kH = 1080;

std::vector<std::uint8_t> test_frame(int seed) {
  std::vector<std::uint8_t> f(nv12_size(kW, kH));
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return f;
}

quonvel::viewer::gpu::Renderer* g_renderer = nullptr;

void BM_Nv12UploadAndDraw1080p(benchmark::State& state) {
  const std::vector<std::uint8_t> frames[2] = {test_frame(0), test_frame(1)};
  quonvel::viewer::gpu::SessionFrameInputs in;
  in.geom = {0, 0, kW, kH, 0, 0, 1, 1};
  in.frame_width = kW;
  in.frame_height = kH;
  in.new_frame = true;
  int n = 0;
  for (auto _ : state) {
    in.frame_bytes = std::span<const std::uint8_t>(frames[n++ & 1]);
    g_renderer->render_session_frame(in);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames[0].size()));
}

void BM_Memcpy1080pNv12(benchmark::State& state) {
  const std::vector<std::uint8_t> src = test_frame(0);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  quonvel::platform::testing::Xvfb xvfb(2000, 1200);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "render_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  quonvel::viewer::gpu::WindowSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.hidden = false;
  auto window = quonvel::viewer::gpu::try_gl_window(spec, false);
  if (!window) {
    std::fprintf(stderr, "render_bench: %s\n", window.error().c_str());
    return 1;
  }
  auto renderer = quonvel::viewer::gpu::Renderer::create(window->window, {kW, kH}, {});
  if (!renderer) {
    std::fprintf(stderr, "render_bench: %s\n", renderer.error().c_str());
    return 1;
  }
  g_renderer = renderer->get();
  benchmark::RegisterBenchmark("nv12_upload_and_draw_1080p", BM_Nv12UploadAndDraw1080p)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("memcpy_1080p_nv12", BM_Memcpy1080pNv12)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_renderer = nullptr;
  renderer->reset();
  quonvel::viewer::gpu::destroy_gl_window(*window);
  SDL_Quit();
  return 0;
}
