// Drawing on the software rasteriser (Xvfb, llvmpipe), through the viewer's GUI host and
// renderer in a 1920x1080 window:
//  - a new 1080p NV12 picture each frame, uploaded, drawn 1:1 and presented, beside a memcpy of
//    the same bytes (the floor any upload pays);
//  - the same with the picture planar as the software decoder leaves it (padded Y, U and V rows),
//    its chroma interleaved by the renderer;
//  - a whole session pass at 1080p: a new picture and the overlay with the toolbar and the chat
//    window open (200 messages), drawn and presented;
//  - the same with the file manager open over the dimmed picture instead of the chat, as the
//    viewer draws it (a new picture only around the window's opaque body) and drawn whole
//    (the window's body not handed to the renderer), the way each picture was drawn before.
// Each figure is the median time of a frame (upload + draw + present, finished with glFinish);
// the goal is a 60 Hz frame, 16.7 ms. Beside it, the process's CPU time per frame (every
// thread's, the rasteriser's included): on a loaded machine the wall time grows with the wait
// for a core, the CPU time much less.

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/xvfb.h"
#include "viewer/gui/host.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/session_ui.h"

namespace {

using namespace quonvel::viewer;
using gpu::nv12_size;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kW = 1920, kH = 1080;

std::vector<std::uint8_t> test_frame(int seed) {
  std::vector<std::uint8_t> f(nv12_size(kW, kH));
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return f;
}

// A picture's planes laid out as the software decoder leaves a 1080p frame: rows padded to
// 1984 luma bytes, 992 chroma bytes.
struct DecoderPlanes {
  static constexpr std::int32_t kStride[3] = {1984, 992, 992};
  std::vector<std::uint8_t> planes[3];
  explicit DecoderPlanes(int seed) {
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t rows = i == 0 ? kH : kH / 2;
      planes[i].resize(static_cast<std::size_t>(kStride[i]) * rows);
      for (std::size_t k = 0; k < planes[i].size(); ++k) {
        planes[i][k] = static_cast<std::uint8_t>(k * 7 + seed + i);
      }
    }
  }
  gpu::PlanarPicture view() const {
    gpu::PlanarPicture p;
    for (int i = 0; i < 3; ++i) {
      p.data[i] = planes[i].data();
      p.stride[i] = kStride[i];
    }
    return p;
  }
};

gui::GuiHost* g_host = nullptr;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What lies over the picture in a frame.
enum class Overlay {
  None,
  ToolbarAndChat,
  FileManager,       // the window's opaque body handed to the renderer, as the viewer does
  FileManagerWhole,  // not handed: every new picture drawn over the whole window
};

// Frames of the picture alternating between two contents; `overlay` says what the GUI pass of
// each frame draws; `planar` hands each picture over as the decoder's planes. Sets the median
// frame time as "ms_per_frame" and the mean CPU time of a frame as "cpu_ms_per_frame".
void draw_frames(benchmark::State& state, Overlay overlay, bool planar = false) {
  const std::vector<std::uint8_t> frames[2] = {test_frame(0), test_frame(1)};
  const DecoderPlanes planes[2] = {DecoderPlanes(0), DecoderPlanes(1)};
  gui::UiState ui = gui::new_ui_state("local", "482 913");
  ui.chat_open = overlay == Overlay::ToolbarAndChat;
  ui.fm_open = overlay == Overlay::FileManager || overlay == Overlay::FileManagerWhole;
  for (int i = 0; i < 40; ++i) {
    quonvel::protocol::ListingEntry e;
    e.name = "보고서_" + std::to_string(i) + (i % 3 ? ".docx" : "");
    e.is_dir = i % 3 == 0;
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(i) * 48'213;
    e.modified = 1'760'000'000ull + static_cast<std::uint64_t>(i) * 3600;
    ui.remote_pane.listing.push_back(e);
  }
  ui.remote_pane.path = "C:\\Users\\고객\\Documents";
  for (int i = 0; i < 200; ++i) {
    ui.chat_messages.push_back((i % 2 ? "고객: " : "나: ") + std::string("메시지 ") +
                               std::to_string(i) + " — 프린터 드라이버를 다시 설치해 볼게요.");
  }
  gpu::SessionFrameInputs in;
  in.geom = {0, 0, kW, kH, 0, 0, 1, 1};
  in.frame_width = kW;
  in.frame_height = kH;
  in.new_frame = true;
  std::vector<double> times;
  int n = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    const auto start = Clock::now();
    SDL_Event e;
    while (SDL_PollEvent(&e)) g_host->process_event(e);
    if (planar) {
      in.frame_planes = planes[n++ & 1].view();
    } else {
      in.frame_bytes = std::span<const std::uint8_t>(frames[n++ & 1]);
    }
    in.gui = nullptr;
    in.covered.reset();
    if (overlay != Overlay::None) {
      g_host->begin_frame();
      screens::draw_session_ui(ui);
      in.gui = g_host->end_frame();
      if (overlay == Overlay::FileManager && ui.opaque_cover) {
        const gui::Rect& c = *ui.opaque_cover;
        in.covered = gpu::inner_pixels(c.min_x, c.min_y, c.max_x, c.max_y);
      }
    }
    g_host->renderer().render_session_frame(in);
    glFinish();
    times.push_back(ms_since(start));
  }
  state.counters["ms_per_frame"] = median(times);
  state.counters["cpu_ms_per_frame"] =
      times.empty() ? 0 : (process_cpu_ms() - cpu_start) / static_cast<double>(times.size());
  state.counters["sampling_nearest"] =
      g_host->renderer().last_sampling_mode() == gpu::SamplingMode::Nearest ? 1 : 0;
}

void BM_UploadDrawPresent(benchmark::State& state) {
  draw_frames(state, Overlay::None);
  // The floor: the same bytes copied in memory, timed here so both see the same machine.
  const std::vector<std::uint8_t> src = test_frame(2);
  std::vector<std::uint8_t> dst(src.size());
  std::vector<double> copies;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    copies.push_back(ms_since(start));
  }
  state.counters["memcpy_ms"] = median(copies);
}

void BM_PlanarUploadDrawPresent(benchmark::State& state) {
  draw_frames(state, Overlay::None, true);
}

void BM_SessionPassWithToolbarAndChat(benchmark::State& state) {
  draw_frames(state, Overlay::ToolbarAndChat);
}

void BM_SessionPassWithFileManager(benchmark::State& state) {
  draw_frames(state, Overlay::FileManager);
}

void BM_SessionPassWithFileManagerDrawnWhole(benchmark::State& state) {
  draw_frames(state, Overlay::FileManagerWhole);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  char dir[] = "/tmp/render_bench.XXXXXX";
  if (::mkdtemp(dir) != nullptr) ::setenv("XDG_CONFIG_HOME", dir, 1);
  quonvel::platform::testing::Xvfb xvfb(2000, 1200);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "render_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  gui::HostOptions options;
  options.window.width = kW;
  options.window.height = kH;
  options.window.hidden = false;
  options.exit_on_failure = false;
  auto host = gui::GuiHost::create(std::move(options));
  if (!host) {
    std::fprintf(stderr, "render_bench: %s\n", host.error().c_str());
    return 1;
  }
  g_host = host->get();
  g_host->renderer().resize_surface(kW, kH);
  benchmark::RegisterBenchmark("nv12_upload_draw_present_1080p", BM_UploadDrawPresent)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(60)
      ->UseRealTime();
  benchmark::RegisterBenchmark("planar_upload_draw_present_1080p", BM_PlanarUploadDrawPresent)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(60)
      ->UseRealTime();
  benchmark::RegisterBenchmark("session_pass_1080p_toolbar_chat", BM_SessionPassWithToolbarAndChat)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(60)
      ->UseRealTime();
  benchmark::RegisterBenchmark("session_pass_1080p_file_manager", BM_SessionPassWithFileManager)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(60)
      ->UseRealTime();
  benchmark::RegisterBenchmark("session_pass_1080p_file_manager_whole",
                               BM_SessionPassWithFileManagerDrawnWhole)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(60)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_host = nullptr;
  host->reset();
  SDL_Quit();
  return 0;
}
