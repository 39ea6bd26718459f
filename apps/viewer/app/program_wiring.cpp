#include "viewer/app/program_wiring.h"

#include <SDL.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/paths.h"
#include "codec/av_library.h"
#include "platform/clipboard_backend.h"
#include "viewer/app/first_window.h"
#include "viewer/cursor_image/cursor_image.h"

namespace quonvel::viewer::app {

gui::FontOptions program_font_options(double scale) {
  gui::FontOptions fonts;
  fonts.scale = static_cast<float>(scale);
  // The baked fonts are kept between starts: the first card shows without baking them again.
  // The folder is made when the file is written, not here: the fonts start loading before the
  // program knows it has a display, and without one it writes nothing.
  fonts.cache_file = base::cache_dir_path() / "font_atlas.bin";
  return fonts;
}

LoopOptions program_loop_options(App& app, std::chrono::steady_clock::time_point started,
                                 std::FILE* report, double scale) {
  LoopOptions options;
  options.host.scale = scale;
  // The window is made at the size it first shows at (the first frame places it on the screen
  // it is on; SDL makes it on the first): a pass drawn at another size would put the UI map's
  // controls where they do not show.
  if (SDL_Rect screen{}; SDL_GetDisplayBounds(0, &screen) == 0) {
    const WindowRect first = first_window_rect(screen.w, screen.h);
    // The host's sizes are logical; it makes the window `scale` times as large.
    options.host.window.width = static_cast<int>(first.w / scale);
    options.host.window.height = static_cast<int>(first.h / scale);
  }
  options.host.fonts = program_font_options(scale);
  options.host.cursors = cursors::cursor_image_source();
  options.on_window = [&app, started, report](gui::GuiHost& host) {
    // The X11 clipboard needs the display that the window system has just opened; one for the
    // process, shared by every session it starts.
    app.connect_env.clipboard = platform::open_clipboard_backend();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto window_ms = duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(report, "[startup] window ready %lld ms after start (font atlas %lld ms)\n",
                 static_cast<long long>(window_ms.count()),
                 static_cast<long long>(host.font_build_time().count()));
    std::fflush(report);
  };
  // What the first card need not wait for comes once it shows, before the operator can act on
  // it: the software rasteriser's part clear (the first character typed would wait for it),
  // then a session's decoder library, loaded on a thread of its own.
  options.when_first_card_shown = [started, report](gui::GuiHost& host) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto shown = std::chrono::steady_clock::now();
    std::string prepared;
    if (host.renderer().part_clear_cold()) {
      host.renderer().warm_part_clear();
      prepared = fmt::format(
          "; part clear prepared in {} ms",
          duration_cast<milliseconds>(std::chrono::steady_clock::now() - shown).count());
    }
    std::fprintf(report, "[startup] first card shown %lld ms after start%s\n",
                 static_cast<long long>(duration_cast<milliseconds>(shown - started).count()),
                 prepared.c_str());
    std::fflush(report);
    codec::start_avcodec_preload();
  };
  return options;
}

}  // namespace quonvel::viewer::app
