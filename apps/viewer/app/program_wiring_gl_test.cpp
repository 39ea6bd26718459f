// The program's own loop options (what main() runs) on a private Xvfb: the renderer gets the
// remote pointer's pictures, and once the window is up the App holds the X clipboard that every
// session's clipboard thread is handed, and the start-up report is written.

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/program_wiring.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;

TEST(ProgramWiring, LoopOptionsPlugInThePointerPicturesTheXClipboardAndTheReport) {
  platform::testing::Xvfb xvfb(1024, 768);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();

  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  char* report_text = nullptr;
  size_t report_size = 0;
  FILE* report = ::open_memstream(&report_text, &report_size);
  ASSERT_NE(report, nullptr);
  LoopOptions options = program_loop_options(app, std::chrono::steady_clock::now(), report);

  // Every shape has a picture, the text cursor's of its own.
  ASSERT_TRUE(options.host.cursors);
  auto arrow = options.host.cursors(0);
  auto text = options.host.cursors(1);
  ASSERT_TRUE(arrow && text);
  EXPECT_GT(arrow->width, 0u);
  EXPECT_EQ(arrow->rgba.size(), std::size_t{arrow->width} * arrow->height * 4);
  EXPECT_NE(arrow->rgba, text->rgba);
  // Nothing touches the display before the window system is up.
  EXPECT_EQ(app.connect_env.clipboard, nullptr);

  // The Korean font is left out only to keep the test quick.
  options.host.fonts.full_korean = false;
  std::thread closer([] {
    std::string id;
    for (int i = 0; i < 400 && id.empty(); ++i) {
      id = platform::testing::shell_output(
          "xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  run_event_loop(app, std::move(options));
  closer.join();
  std::fclose(report);
  const std::string written(report_text, report_size);
  std::free(report_text);

  // The clipboard is the display's: what the App's sessions write, another program pastes.
  ASSERT_NE(app.connect_env.clipboard, nullptr);
  EXPECT_TRUE(app.connect_env.clipboard->set_text("배선 확인 wired"));
  EXPECT_EQ(platform::testing::xclip_paste("UTF8_STRING"), "배선 확인 wired");
  EXPECT_NE(written.find("[startup] window ready "), std::string::npos) << written;
  EXPECT_NE(written.find(" ms after start (font atlas "), std::string::npos) << written;

  app.connect_env.clipboard.reset();
  SDL_Quit();
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quonvel::viewer::app
