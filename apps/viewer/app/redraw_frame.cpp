// The App's answer to every redraw request of the main window: the session frame, a design
// preview of the session screen, or the console screens; each frame under a guard, so a
// failing frame costs that frame only. The first frame places and shows the window.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

#include "base/diag.h"
#include "viewer/app/app.h"
#include "viewer/app/console_screen.h"
#include "viewer/app/first_window.h"
#include "viewer/app/frame_requests.h"
#include "viewer/app/session_frame.h"
#include "viewer/app/session_supervision.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chat_edit.h"

namespace quonvel::viewer::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kPreviewTick = 200ms;

std::optional<std::string> environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The preview frame: the session overlay filled with sample data, no remote picture.
void preview_frame(App& app) {
  if (!app.frame_host || !app.window) return;
  auto& memo = app.frame_memo;
  if (!memo.preview_read) {
    memo.preview_read = true;
    memo.preview = screens::read_preview_switches(environment);
  }
  const Instant now = app.now();
  if (memo.preview) {
    const bool first = app.ui.session_text.empty();
    screens::apply_session_preview(app.ui, *memo.preview, now);
    if (first && memo.preview->view_mode == "original" &&
        (memo.preview->view == "quality" || memo.preview->view == "recording")) {
      app.view_mode = ViewMode::Original;
    }
  }
  app.ui.session_seconds = 503;
  app.ui.fullscreen = app.fullscreen;
  copy_clip_transfer_status(app);
  PassOutput out;
  if (!run_overlay_pass(app, out)) return;
  app.window->set_cursor_shape(out.cursor_shape);
  if (auto gen = std::exchange(app.ui.clip_cancel_request, std::nullopt); gen && app.session) {
    cancel_clip_transfer(app, *gen);
  }
  app.frame_host->render_gui_only(out.draw);
  app.next_repaint_at = app.now() + kPreviewTick;
  apply_ui_requests(app);
}

void dispatch(App& app) {
  if (!app.screen.is<ScreenState::Session>()) {
    if (app.chat_edit) app.chat_edit->visible = false;
    app.os_cursor_shape = 255;  // the console screens leave the pointer icon to the toolkit
    draw_console_screen(app, app.frame_host ? app.frame_host->console() : nullptr);
  } else if (!app.preview_session) {
    session_frame(app);
  } else {
    preview_frame(app);
  }
}

std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v),
                                              double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

// The first frame: shown at its first place and raised.
void place_first_window(App& app) {
  AppWindow& window = *app.window;
  if (auto screen = window.screen_size()) {
    window.place(first_window_rect(screen->first, screen->second));
  }
  window.show();
  window.raise();
}

}  // namespace

WindowRect first_window_rect(std::int32_t screen_w, std::int32_t screen_h) {
  const std::int32_t w = saturate(0.8 * screen_w);
  const std::int32_t h = saturate(0.8 * screen_h);
  return WindowRect{std::max((screen_w - w) / 2, 0), std::max((screen_h - h) / 2, 0), w, h};
}

void App::redraw_frame() {
  const Instant start = now();
  try {
    dispatch(*this);
  } catch (const std::exception& e) {
    if (frame_host) frame_host->abandon_pass();
    base::write_panic_file(std::string("render: ") + e.what());
    std::fputs("render 패닉 — 한 프레임 건너뜀(자세한 내용은 temp/quonvel_viewer_panic.txt)\n",
               stderr);
  } catch (...) {
    if (frame_host) frame_host->abandon_pass();
    base::write_panic_file("render: unknown exception");
    std::fputs("render 패닉 — 한 프레임 건너뜀(자세한 내용은 temp/quonvel_viewer_panic.txt)\n",
               stderr);
  }
  redraw_took = now() - start;
  if (!first_redraw_done) {
    first_redraw_done = true;
    if (window) {
      place_first_window(*this);
      request_redraw();
    }
  }
}

}  // namespace quonvel::viewer::app
