// The window requests of the user interface and the window-state reset of a session's end.

#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {

// Ends full screen and maximisation for a session's end: the saved rectangle is put back and
// dropped, and without a window only the maximised flag is cleared.
void App::refresh_window_state() {
  if (!window) {
    maximized = false;
    return;
  }
  if (fullscreen) {
    fullscreen = false;
    ui.fullscreen = false;
    window->set_fullscreen(false);
    if (saved_window_rect) {
      window->place(*saved_window_rect);
      saved_window_rect.reset();
    }
  }
  if (window->is_maximized()) {
    window->set_maximized(false);
    window->show();
  }
  maximized = false;
  request_redraw();
}

// Flipping the flag first decides the direction; ui.fullscreen is cleared on both paths.
void toggle_fullscreen(App& app) {
  app.fullscreen = !app.fullscreen;
  app.ui.fullscreen = false;
  if (!app.window) {
    app.fullscreen = false;
    return;
  }
  if (!app.fullscreen) {
    app.window->set_fullscreen(false);
    if (app.saved_window_rect) {
      app.window->place(*app.saved_window_rect);
      app.window->show();
      app.saved_window_rect.reset();
    }
  } else {
    // Either the flag or the window's own state counts, so a maximise the window system never
    // carried out is undone too.
    if (app.maximized || app.window->is_maximized()) {
      app.window->set_maximized(false);
      app.maximized = false;
    }
    auto rect = app.window->outer_rect();
    // The rectangle is saved only once full screen took, so a refusal or a missing rectangle
    // leaves the flag off and nothing saved.
    if (rect && app.window->set_fullscreen(true)) {
      app.window->show();
      app.saved_window_rect = *rect;
    } else {
      app.fullscreen = false;
    }
  }
  app.request_redraw();
}

void apply_ui_requests(App& app) {
  auto& ui = app.ui;
  // Drag and maximise only set flags for later handling.
  if (ui.window_drag_request) app.window_move_requested = true;
  if (ui.maximize_request) app.toggle_maximize_requested = true;
  if (ui.minimize_request && app.window) app.window->minimize();
  if (ui.exit_request) exit_app(app);
  if (ui.fullscreen_request) toggle_fullscreen(app);
}

}  // namespace quonvel::viewer::app
