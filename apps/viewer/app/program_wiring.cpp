#include "viewer/app/program_wiring.h"

#include <memory>

#include "base/paths.h"
#include "platform/clipboard_backend.h"
#include "viewer/cursor_image/cursor_image.h"

namespace quonvel::viewer::app {

LoopOptions program_loop_options(App& app, std::chrono::steady_clock::time_point started,
                                 std::FILE* report) {
  LoopOptions options;
  // The baked fonts are kept between starts: the first card shows without baking them again.
  options.host.fonts.cache_file = base::cache_dir() / "font_atlas.bin";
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
  return options;
}

}  // namespace quonvel::viewer::app
