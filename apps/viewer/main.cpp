// quonvel-viewer: the operator's program. Start-up runs in a fixed order (see viewer_main); the
// window appears on the event loop's first turn.

#include <SDL.h>
// Xlib.h itself is not included: its macros clash with names used in the headers below.
extern "C" int XInitThreads(void);

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/diag.h"
#include "base/heap.h"
#include "platform/display_scale.h"
#include "platform/x11_display.h"
#include "updater/build_check.h"
#include "updater/update_check.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/event_loop.h"
#include "viewer/app/kbhook_helper.h"
#include "viewer/app/program_wiring.h"
#include "viewer/app/startup.h"
#include "viewer/app/startup_update.h"
#include "viewer/app/window_events.h"
#include "viewer/gpu/gl_window.h"
#include "viewer/gpu/sdl_input_method.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/font_preload.h"

namespace {

using namespace quonvel::viewer::app;

// Starts SDL's video and events; the text to end with when there is nowhere to show the window
// or SDL cannot start. `x_display`: whether the X display opened just before.
std::optional<std::string> start_sdl_video(const DisplayEnv& env, bool x_display) {
  // Sound starts with a session's first sound (its audio output initialises SDL's audio), not
  // here: connecting to the sound server would hold up the first card.
  quonvel::viewer::gpu::SdlInputMethodScope input_method;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    // No driver started (the one SDL_VIDEODRIVER names, or every one SDL tries): for want of a
    // display, unless the X display opens.
    if (x_display) return std::string("SDL: ") + SDL_GetError();
    return no_display_message(nullptr, env);
  }
  return no_display_message(SDL_GetCurrentVideoDriver(), env);
}

int viewer_main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // 0. An update being installed asks the new file whether it runs here: it answers with its
  // build stamp before it touches the display or anything else.
  if (quonvel::updater::build_stamp_asked(std::vector<std::string>(argv, argv + argc))) {
    return quonvel::updater::print_build_stamp();
  }
  // 1. A crash leaves the panic file.
  quonvel::base::install_panic_hook();
  // Before any thread starts: the heap's arenas are shared by a few (heap.h). Two hold what the
  // threads of a day of sessions leave behind at the size of one session's; the session's
  // threads spend little of their time in the allocator (the decoder and the renderer keep
  // their buffers).
  quonvel::base::bound_heap_arenas(2);
  // 2. The keyboard helper runs as a second process of this program.
  std::vector<std::string> args(argv, argv + argc);
  if (auto helper = helper_mode(args)) return run_kbhook_helper(*helper);
  // Xlib is used from the clipboard thread too.
  XInitThreads();
  // What the window's making needs loads on threads of its own from here on, beside SDL's
  // start, once the X display answers: the GL driver (the longest part) and the fonts (read from
  // the cache file, or baked at a first start; the window waits for them only when they take
  // longer than all the steps below). Both only read until SDL is up: a baked atlas is written to
  // the cache once it is. Without an X display nothing is started: SDL's start would first wait
  // for the driver's loading (the loader's lock), and the start ends below at once.
  const DisplayEnv display_env = DisplayEnv::from_environment();
  const bool x_display = quonvel::platform::x11_display_opens(display_env.display);
  // The desktop's window scale (its GDK_SCALE or Xft.dpi): the fonts are baked at it.
  const double window_scale =
      x_display ? quonvel::platform::desktop_window_scale(display_env.display) : 1.0;
  std::promise<bool> display_known;
  std::shared_ptr<quonvel::viewer::gui::FontPreload> fonts;
  if (x_display) {
    quonvel::viewer::gpu::start_gl_driver_preload();
    fonts = std::make_shared<quonvel::viewer::gui::FontPreload>(program_font_options(window_scale),
                                                                display_known.get_future().share());
  }
  // SDL next: without a display it settles on a driver that shows nothing, and the program
  // would run unseen for ever. That ends the start here, before anything is written (the font
  // cache, the update log).
  if (auto refused = start_sdl_video(display_env, x_display)) {
    std::fprintf(stderr, "%s\n", refused->c_str());
    std::fflush(nullptr);
    // At once, as the normal end below: the threads above have nothing to finish.
    std::_Exit(1);
  }
  display_known.set_value(true);
  const auto sdl_up = std::chrono::steady_clock::now();
  // 3.
  StartupOptions options = parse_options(args);
  // The TLS library initialises itself. The executable's path is read once, before an update
  // could replace the file.
  if (auto exe = read_executable_path()) quonvel::updater::set_current_exe_path(*exe);
  run_startup_update_steps(args);
  if (!start_self_update_thread())
    std::fprintf(stderr, "[update] self-update thread not started\n");
  av_log_set_level(AV_LOG_ERROR);
  PreviewSwitches preview = preview_switches(std::getenv("QUONVEL_VIEW_PREVIEW"));
  // The window, its GL context and SDL are never closed: the process exit releases them, and
  // the X server drops the window when its connection ends, just before. Closing them joined the
  // software renderer's threads and took from a few hundred ms to over a second on a loaded machine
  // (sanitizer build) after the window manager's close or SIGTERM, and SDL_Quit shut SDL's sound
  // and video down under the session's threads, which still run until the process ends.
  std::unique_ptr<quonvel::viewer::gui::GuiHost> window;
  {
    // Settings files are read by the App's constructor.
    App app(quonvel::base::system_clock(), app_config_for(std::move(options), preview));
    if (preview.otp && !preview.session) app.masked_email = kPreviewMaskedEmail;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::fprintf(
        stdout, "[startup] SDL up %lld ms after start, settings read %lld ms later\n",
        static_cast<long long>(duration_cast<milliseconds>(sdl_up - started).count()),
        static_cast<long long>(
            duration_cast<milliseconds>(std::chrono::steady_clock::now() - sdl_up).count()));
    LoopOptions loop = program_loop_options(app, started, stdout, window_scale);
    loop.host.preloaded_fonts = std::move(fonts);
    window = run_event_loop(app, std::move(loop));
  }
  std::fflush(nullptr);
  // The window leaves the screen now, not once the system has taken back the process's memory
  // (seconds for a large process on a loaded machine).
  if (window) quonvel::viewer::gui::drop_display_connection(window->window());
  // A console request under way holds a TLS connection: it is stopped and its thread joined.
  stop_console_workers(std::chrono::milliseconds(500));
  // Worker threads still running (the periodic update check, the session's) end with the
  // process.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) { return viewer_main(argc, argv); }
