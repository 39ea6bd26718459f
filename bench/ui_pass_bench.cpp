// How long one pass (NewFrame to Render) of the console takes with 500 registered PCs, next to
// an empty pass in the same run: headless (building the interface only) and through the
// window's GUI host under Xvfb with the GL draw finished (glFinish). Prints the median of many
// passes in µs and as shares of a 60 Hz frame (16.7 ms) and of the empty pass.

#include <GL/gl.h>
#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/console_screen.h"
#include "viewer/gui/host.h"
#include "viewer/gui/testing/headless.h"

namespace {

using namespace quonvel::viewer;
using Clock = std::chrono::steady_clock;

double median_us(int passes, const std::function<void()>& pass) {
  for (int i = 0; i < 10; ++i) pass();
  std::vector<double> t;
  for (int i = 0; i < passes; ++i) {
    const auto a = Clock::now();
    pass();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char* what, double console_us, double empty_us) {
  std::printf("%-10s console %9.1f us  empty %8.1f us  console/16.7ms %.3f  console/empty %.1f\n",
              what, console_us, empty_us, console_us / 16700.0, console_us / empty_us);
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

}  // namespace

int main() {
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
    report("headless", console, empty);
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
    (*host)->renderer().render_gui_only_frame((*host)->end_frame());
    glFinish();
  };
  const double console = median_us(kPasses / 3, [&] {
    app::ConsoleActions actions;
    run([&] { app::draw_console_pass(a, actions); });
  });
  const double empty = median_us(kPasses / 3, [&] { run([] {}); });
  report("host+GL", console, empty);
  host->reset();
  SDL_Quit();
  return 0;
}
