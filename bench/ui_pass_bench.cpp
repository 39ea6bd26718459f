// How long one pass (NewFrame to Render) of the console takes with 500 registered PCs, and of
// the session overlay with every window open, next to an empty pass in the same run: headless
// (building the interface only) and through the window's GUI host under Xvfb with the GL draw
// finished (glFinish). Prints the median of many passes in µs and as shares of a 60 Hz frame
// (16.7 ms) and of the empty pass.
//
// Also the file-manager pane with a folder of 10,000 rows beside one of 20, headless, in
// alternating rounds: with --benchmark_out=FILE (as scripts/bench runs it) the figures go to FILE
// in Google Benchmark's JSON form for scripts/bench-summary (bench/figures.h), one entry per
// repetition (--benchmark_repetitions=N).

#include <GL/gl.h>
#include <SDL.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/fake_clock.h"
#include "figures.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/console_screen.h"
#include "viewer/gui/file_pane.h"
#include "viewer/gui/host.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/session_ui.h"

namespace {

using namespace quonvel::viewer;
using Clock = std::chrono::steady_clock;

double median_us(int passes, const std::function<void()>& pass) {
  return quonvel::bench::median_us(10, passes, pass);
}

quonvel::bench::FigureFile* g_figures = nullptr;

void report(const char* what, const char* screen, double screen_us, double empty_us) {
  if (g_figures) {
    const std::string where = std::string(what) == "headless" ? "headless" : "host_gl";
    g_figures->add(std::string(screen) + "_" + where, {{"us", screen_us}, {"empty_us", empty_us}});
  }
  std::printf("%-10s %-8s %9.1f us  empty %8.1f us  %s/16.7ms %.3f  %s/empty %.1f\n", what, screen,
              screen_us, empty_us, screen, screen_us / 16700.0, screen, screen_us / empty_us);
}

// The session overlay with every window open: the floating top bar and the monitor strip
// (fullscreen), chat with 200 messages, the file manager with 1,000 rows on each side and its
// rename dialog, settings, the clipboard and quick-drop panels, the end dialog, the notices and
// a toast.
gui::UiState busy_overlay(gui::Instant now) {
  gui::UiState ui = gui::new_ui_state("local", "482 913");
  ui.fullscreen = true;
  ui.monitors = {gui::MonitorInfo{2560, 1440, 0, 1}, gui::MonitorInfo{1920, 1080, 1, 0},
                 gui::MonitorInfo{1920, 1200, 2, 0}};
  for (int i = 0; i < 200; ++i) {
    ui.chat_messages.push_back((i % 2 ? "고객: " : "나: ") + std::string("메시지 ") +
                               std::to_string(i) + " — 프린터 드라이버를 다시 설치해 볼게요.");
  }
  ui.chat_open = true;
  ui.fm_open = true;
  for (int side = 0; side < 2; ++side) {
    gui::FilePaneState& pane = side ? ui.remote_pane : ui.local_pane;
    pane.drives = {"C:\\", "D:\\"};
    pane.path = "C:\\Users\\bench";
    for (int i = 0; i < 1000; ++i) {
      pane.listing.push_back({"파일 " + std::to_string(i) + (i < 100 ? "" : ".txt"),
                              static_cast<std::uint64_t>(i) * 1536, 1765411200u + i * 60u,
                              i < 100});
    }
    pane.selection = {"파일 500.txt"};
  }
  ui.remote_pane.dialog = 2;
  ui.remote_pane.dialog_text = ui.remote_pane.dialog_subject = "파일 500.txt";
  ui.transfer_progress = gui::TransferProgress{"업로드: C:\\a\\b.zip", 0.62f};
  ui.transfer_total = 3;
  ui.settings_open = true;
  ui.clip_transfer = gui::ClipTransferSnapshot{50 << 20, 20 << 20, 4, 7, true, true};
  ui.quick_send_active = true;
  ui.end_dialog_open = true;
  ui.gaming_capture_notice = ui.share_paused = true;
  ui.display_throttled = true;
  ui.throttle_fps = 5;
  ui.throttle_notice_until = now + std::chrono::hours(1);
  return ui;
}

// One overlay pass over the busy state; the toast and the reveals are kept up for every pass.
void overlay_pass(gui::UiState& ui, gui::Instant now) {
  ui.top_bar_reveal = ui.strip_reveal = 1;
  ui.strip_hovered = true;
  if (!ui.toast.text) gui::show_toast(ui, "이 기기에서는 파일 전송을 지원하지 않습니다.", now);
  ui.toast.expires = now + std::chrono::hours(1);
  screens::draw_session_ui(ui);
}

// The overlay's windows shown in the last pass (to see that the measured pass built them).
int shown_windows() {
  int n = 0;
  for (const char* name : {"qv_top_float", "qv_pin_thumb_strip", "고객 채팅", "파일 전송",
                           "파일명 변경", "원격 설정", "파일 보내기", "연결 종료", "qv_toast",
                           "qv_gaming_capture", "qv_share_paused", "qv_display_throttle"}) {
    if (ImGuiWindow* w = ImGui::FindWindowByName(name); w && w->Active) ++n;
  }
  return n;
}

void fill(app::App& a) {
  a.login_id = "bench";
  a.password_used = "pw";
  a.login_info = app::LoginInfo{"벤치", {2, 5}, std::nullopt, 1, 10};
  a.screen = app::ScreenState::Console{};
  for (int i = 0; i < 500; ++i) {
    quonvel::client_core::DeviceEntry d;
    d.device_id = "pc-" + std::to_string(i);
    d.alias = "PC " + std::to_string(i);
    d.online = i % 3 != 0;
    d.busy = i % 7 == 0;
    d.relay_wol_capable = i % 5 == 0;
    a.devices.push_back(std::move(d));
  }
}

// One repetition of the pane figures: the median pass of each folder size in µs (medians over
// alternating rounds) and the median over the rounds of 20-row time / 10,000-row time.
struct PaneFigures {
  double rows_10000_us = 0;
  double rows_20_us = 0;
  double ratio = 0;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

PaneFigures pane_figures(gui::testing::HeadlessGui& gui) {
  auto pane_state = [](int rows) {
    gui::UiState ui = gui::new_ui_state("local", "");
    gui::FilePaneState& pane = ui.local_pane;
    pane.drives = {"/", "/home"};
    pane.drive_labels = {"로컬 디스크", "home"};
    pane.path = "/home/bench/files";
    for (int i = 0; i < rows; ++i) {
      pane.listing.push_back({"파일 " + std::to_string(i) + (i < rows / 10 ? "" : ".txt"),
                              static_cast<std::uint64_t>(i) * 1536, 1765411200u + i * 60u,
                              i < rows / 10});
    }
    pane.selection = {pane.listing[static_cast<std::size_t>(rows / 2)].name};
    return ui;
  };
  gui::UiState small = pane_state(20), large = pane_state(10'000);
  const gui::Rect area{0, 0, 590, 720};
  auto pass = [&](gui::UiState& ui) {
    return [&] { gui.pass([&] { gui::draw_file_pane(ui, area, false); }); };
  };
  constexpr int kRounds = 6, kPassesPerRound = 60;
  std::vector<double> large_us, small_us, ratios;
  for (int round = 0; round < kRounds; ++round) {
    double l = 0, s = 0;
    if (round % 2 == 0) {
      l = median_us(kPassesPerRound, pass(large));
      s = median_us(kPassesPerRound, pass(small));
    } else {
      s = median_us(kPassesPerRound, pass(small));
      l = median_us(kPassesPerRound, pass(large));
    }
    large_us.push_back(l);
    small_us.push_back(s);
    ratios.push_back(s / l);
  }
  return {median_of(large_us), median_of(small_us), median_of(ratios)};
}

// The value of --NAME=VALUE among the arguments, if given.
std::string_view flag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > name.size() + 3 && arg.starts_with("--") && arg.substr(2).starts_with(name) &&
        arg[name.size() + 2] == '=') {
      return arg.substr(name.size() + 3);
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  quonvel::bench::FigureFile figure_file(argc, argv);
  g_figures = &figure_file;
  char dir[] = "/tmp/ui_pass_bench.XXXXXX";
  if (::mkdtemp(dir) != nullptr) ::setenv("XDG_CONFIG_HOME", dir, 1);
  quonvel::base::testing::FakeClock clock;
  app::App a(clock, app::AppConfig{"127.0.0.1", 9, 9});
  fill(a);
  constexpr int kPasses = 300;

  {
    gui::testing::HeadlessGui gui(ImVec2(1280, 800));
    const double console = median_us(kPasses, [&] {
      app::ConsoleActions actions;
      gui.bare_pass([&] { app::draw_console_pass(a, actions); });
    });
    const double empty = median_us(kPasses, [&] { gui.bare_pass([] {}); });
    report("headless", "console", console, empty);
    gui::UiState ui = busy_overlay(gui.clock().steady_now());
    const double overlay = median_us(
        kPasses, [&] { gui.bare_pass([&] { overlay_pass(ui, gui.clock().steady_now()); }); });
    report("headless", "overlay", overlay, empty);
    std::printf("%-10s overlay windows shown: %d of 12, %d vertices\n", "headless", shown_windows(),
                ImGui::GetDrawData()->TotalVtxCount);

    const std::string_view reps_text = flag(argc, argv, "benchmark_repetitions");
    const int reps = reps_text.empty() ? 1 : std::max(1, std::atoi(std::string(reps_text).c_str()));
    std::vector<PaneFigures> figures;
    for (int r = 0; r < reps; ++r) {
      figures.push_back(pane_figures(gui));
      std::printf("%-10s pane     10,000 rows %8.1f us  20 rows %8.1f us  20/10,000 %.3f\n",
                  "headless", figures.back().rows_10000_us, figures.back().rows_20_us,
                  figures.back().ratio);
    }
    // Written with the program's other figures (one writer for the --benchmark_out file).
    for (const PaneFigures& f : figures) {
      figure_file.add("BM_FilePanePass",
                      {{"ours", f.rows_10000_us}, {"baseline", f.rows_20_us}, {"ratio", f.ratio}});
    }
  }

  quonvel::platform::testing::Xvfb xvfb;
  if (!xvfb.ok()) {
    std::printf("no Xvfb: %s\n", xvfb.error().c_str());
    return 0;
  }
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  gui::HostOptions options;
  options.window.hidden = false;
  options.exit_on_failure = false;
  auto host = gui::GuiHost::create(std::move(options));
  if (!host) {
    std::printf("no GUI host: %s\n", host.error().c_str());
    return 0;
  }
  auto run = [&](const std::function<void()>& body) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) (*host)->process_event(e);
    (*host)->begin_frame();
    body();
    // Every pass draws the same frame: measured whole, as a pass that changes the screen
    // costs (a frame like the last one would be drawn in part, or not at all).
    (*host)->renderer().redraw_whole();
    (*host)->renderer().render_gui_only_frame((*host)->end_frame());
    glFinish();
  };
  const double console = median_us(kPasses / 3, [&] {
    app::ConsoleActions actions;
    run([&] { app::draw_console_pass(a, actions); });
  });
  const double empty = median_us(kPasses / 3, [&] { run([] {}); });
  report("host+GL", "console", console, empty);
  gui::UiState ui = busy_overlay((*host)->runtime().clock->steady_now());
  const double overlay = median_us(
      kPasses / 3, [&] { run([&] { overlay_pass(ui, (*host)->runtime().clock->steady_now()); }); });
  report("host+GL", "overlay", overlay, empty);
  std::printf("%-10s overlay windows shown: %d of 12, %d vertices\n", "host+GL", shown_windows(),
              ImGui::GetDrawData()->TotalVtxCount);
  host->reset();
  SDL_Quit();
  return 0;
}
