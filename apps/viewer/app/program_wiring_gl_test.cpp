// The program's own loop options (what main() runs) on a private Xvfb: the renderer gets the
// remote pointer's pictures, once the window is up the App holds the X clipboard that every
// session's clipboard thread is handed and the start-up report is written, and the window is
// made at the size it shows at.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/program_wiring.h"
#include "viewer/gui/font_preload.h"
#include "viewer/gui/host.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;

void ask_to_quit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

// Runs the loop until its window shows on the display, then ends it with a quit request.
std::unique_ptr<gui::GuiHost> run_until_shown(App& app, LoopOptions options) {
  std::thread closer([] {
    std::string id;
    for (int i = 0; i < 400 && id.empty(); ++i) {
      id = platform::testing::shell_output(
          "xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    ask_to_quit();
  });
  auto host = run_event_loop(app, std::move(options));
  closer.join();
  return host;
}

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

  // main() starts loading these fonts before anything else; the loop asks for the same ones.
  EXPECT_EQ(options.host.fonts, program_font_options());
  EXPECT_NE(options.host.fonts.cache_file, std::filesystem::path());

  // The Korean font is left out only to keep the test quick.
  options.host.fonts.full_korean = false;
  run_until_shown(app, std::move(options));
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

// main() starts loading the fonts before SDL, and the window takes them when they are the ones it
// asks for. Fonts started for other options are not used: the window loads its own.
TEST(ProgramWiring, TheWindowTakesTheFontsLoadingSinceTheStartOnlyWhenTheyAreItsOwn) {
  platform::testing::Xvfb xvfb(1024, 768);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  struct Case {
    const char* what;
    std::vector<float> preloaded_sizes;
    bool taken;
  };
  for (const Case& c :
       {Case{"the same fonts", {13.0f, 16.0f}, true}, Case{"another size only", {13.0f}, false}}) {
    SCOPED_TRACE(c.what);
    App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    LoopOptions options = program_loop_options(app, std::chrono::steady_clock::now(), report);
    options.host.fonts.full_korean = false;  // quick
    gui::FontOptions preload_options = options.host.fonts;
    preload_options.sizes = c.preloaded_sizes;
    auto preload = std::make_shared<gui::FontPreload>(preload_options);
    options.host.preloaded_fonts = preload;
    auto host = run_until_shown(app, std::move(options));
    std::fclose(report);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->fonts_preloaded(), c.taken);
    // Either way the load started early has ended, and the window has both of its sizes.
    EXPECT_TRUE(preload->taken());
    EXPECT_EQ(host->runtime().fonts.font(16.0f)->FontSize, 16.0f);
    EXPECT_EQ(host->runtime().fonts.font(13.0f)->FontSize, 13.0f);
    app.connect_env.clipboard.reset();
  }
  SDL_Quit();
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
}

// What the program's first pass left when its window first showed.
struct FirstShow {
  bool seen = false;
  int width = 0, height = 0;
  std::vector<gui::UiMapEntry> map;
};

// SDL's show sends its event at once, after the first pass and its placing and before any other
// pass: the map then is the first pass's.
int note_first_show(void* data, SDL_Event* e) {
  auto& first = *static_cast<FirstShow*>(data);
  if (e->type != SDL_WINDOWEVENT || e->window.event != SDL_WINDOWEVENT_SHOWN || first.seen) {
    return 1;
  }
  first.seen = true;
  SDL_GetWindowSize(SDL_GetWindowFromID(e->window.windowID), &first.width, &first.height);
  first.map = gui::ui_map_entries();
  return 1;
}

// The window is made at the size it shows at, so the first pass, whose map a tool may read
// before any other, lays the controls out where they show: the close button ends at the shown
// window's right edge.
TEST(ProgramWiring, TheFirstPassIsLaidOutAtTheShownWindowSize) {
  platform::testing::Xvfb xvfb(1600, 1000);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  gui::ui_map_keep_for_tests();

  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  char* report_text = nullptr;
  size_t report_size = 0;
  FILE* report = ::open_memstream(&report_text, &report_size);
  ASSERT_NE(report, nullptr);
  LoopOptions options = program_loop_options(app, std::chrono::steady_clock::now(), report);
  options.host.fonts.full_korean = false;
  FirstShow first;
  SDL_AddEventWatch(note_first_show, &first);
  run_until_shown(app, std::move(options));
  SDL_DelEventWatch(note_first_show, &first);
  std::fclose(report);
  std::free(report_text);

  ASSERT_TRUE(first.seen);
  EXPECT_EQ(first.width, 1280);  // 0.8 of the screen
  EXPECT_EQ(first.height, 800);
  const auto close =
      std::ranges::find(first.map, std::string("##win_close"), &gui::UiMapEntry::name);
  ASSERT_NE(close, first.map.end());
  EXPECT_LE(close->x + close->w, first.width);
  EXPECT_GT(close->x + close->w, first.width - 40);

  app.connect_env.clipboard.reset();
  SDL_Quit();
  ::unsetenv("XDG_CONFIG_HOME");
}

// The software rasteriser's part clear, which the first character typed would otherwise wait
// for, is not built while the window is made but once the first card shows (a frame drawn in
// the shown window) and the loop would wait for input, and the report says when.
TEST(ProgramWiring, ThePartClearIsPreparedOnceTheFirstCardShows) {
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
  options.host.fonts.full_korean = false;
  auto prepare = std::move(options.when_first_card_shown);
  ASSERT_TRUE(prepare);
  struct Seen {
    int calls = 0;
    bool shown = false;
    bool card_drawn = false;
    bool last_frame_whole = false;
    bool cold_before = false;
    bool cold_after = true;
  } seen;
  std::atomic<bool> called{false};
  options.when_first_card_shown = [&](gui::GuiHost& host) {
    ++seen.calls;
    seen.shown = (SDL_GetWindowFlags(host.window()) & SDL_WINDOW_SHOWN) != 0;
    // The frame drawn last, after the window's exposure, drew the card whole (the frame drawn
    // before the exposure never reached the screen, and the one right after the show drew
    // nothing new).
    const std::vector<std::uint8_t> drawn = host.renderer().read_pixels();
    for (std::size_t i = 4; i < drawn.size() && !seen.card_drawn; i += 4) {
      seen.card_drawn = std::memcmp(drawn.data(), drawn.data() + i, 4) != 0;
    }
    const auto [w, h] = host.renderer().configured_size();
    seen.last_frame_whole = host.renderer().last_drawn_area() ==
                            gpu::PixelRect{0, 0, static_cast<int>(w), static_cast<int>(h)};
    seen.cold_before = host.renderer().part_clear_cold();
    prepare(host);
    seen.cold_after = host.renderer().part_clear_cold();
    called = true;
    ask_to_quit();
  };
  // Ends the loop should the call never come.
  std::thread guard([&] {
    for (int i = 0; i < 1200 && !called; ++i) std::this_thread::sleep_for(50ms);
    if (!called) ask_to_quit();
  });
  run_event_loop(app, std::move(options));
  guard.join();
  std::fclose(report);
  const std::string written(report_text, report_size);
  std::free(report_text);

  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.card_drawn);
  EXPECT_TRUE(seen.last_frame_whole) << "called before the exposed window was drawn";
  EXPECT_TRUE(seen.cold_before) << "built before the first card showed";
  EXPECT_FALSE(seen.cold_after);
  EXPECT_NE(written.find("[startup] first card shown "), std::string::npos) << written;
  EXPECT_NE(written.find(" ms after start; part clear prepared in "), std::string::npos) << written;

  app.connect_env.clipboard.reset();
  SDL_Quit();
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quonvel::viewer::app
