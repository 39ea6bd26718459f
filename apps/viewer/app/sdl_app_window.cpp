#include "viewer/app/sdl_app_window.h"

#include <cstdio>
#include <utility>

#include "viewer/gui/chrome.h"
#include "viewer/gui/ime_front.h"

namespace quonvel::viewer::app {

namespace {

constexpr std::array<SDL_SystemCursor, 9> kCursorFor = {
    SDL_SYSTEM_CURSOR_SIZEWE,    // east
    SDL_SYSTEM_CURSOR_SIZENS,    // north
    SDL_SYSTEM_CURSOR_SIZENESW,  // north-east
    SDL_SYSTEM_CURSOR_SIZENWSE,  // north-west
    SDL_SYSTEM_CURSOR_SIZENS,    // south
    SDL_SYSTEM_CURSOR_SIZENWSE,  // south-east
    SDL_SYSTEM_CURSOR_SIZENESW,  // south-west
    SDL_SYSTEM_CURSOR_SIZEWE,    // west
    SDL_SYSTEM_CURSOR_ARROW,
};

// The local pointer icon of each remote cursor shape id.
constexpr std::array<SDL_SystemCursor, 11> kShapeCursor = {
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,    SDL_SYSTEM_CURSOR_SIZENWSE,
    SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_WAIT,
    SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_CROSSHAIR,
};

}  // namespace

SdlAppWindow::SdlAppWindow(SDL_Window* window, double scale)
    : window_(window), scale_(scale > 0 ? scale : 1.0), ops_(gui::window_ops_for(window)) {
  if (ops_) {
    buttons_ = std::make_unique<SdlButtonWatch>(
        window, [this]() -> std::optional<std::uint32_t> { return ops_->pointer_buttons(); });
  }
}

std::uint32_t SdlAppWindow::pointer_buttons() const {
  if (ops_) {
    if (auto real = ops_->pointer_buttons()) return *real;
  }
  return SDL_GetMouseState(nullptr, nullptr);
}

bool SdlAppWindow::hand_drag_to_window_manager(const char* what) {
  if (!ops_ || !ops_->drags_carried_out()) return false;
  if (keyboard_grab_) {
    keyboard_grab_ = false;
    grab_let_go_for_drag_ = true;
    SDL_SetWindowKeyboardGrab(window_, SDL_FALSE);
    std::fprintf(stdout, "[window] keyboard grab let go for the window manager's %s\n", what);
    std::fflush(stdout);
  }
  wm_drag_ = true;
  return true;
}

SdlAppWindow::~SdlAppWindow() {
  for (SDL_Cursor* c : cursors_) {
    if (c) SDL_FreeCursor(c);
  }
  for (SDL_Cursor* c : shape_cursors_) {
    if (c) SDL_FreeCursor(c);
  }
}

double SdlAppWindow::scale_factor() const {
  int w = 0, dw = 0, h = 0, dh = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  // X11 gives a window no scale of its own (its drawable is its size): the desktop's setting
  // says how many of its pixels a point takes.
  return scale_ * (w > 0 && dw > 0 ? static_cast<double>(dw) / w : 1.0);
}

bool SdlAppWindow::is_maximized() const { return gui::is_window_maximized(window_); }

void SdlAppWindow::set_maximized(bool maximized) {
  if (maximized) {
    // On X with no window manager nobody maximises the window, yet SDL would mark it maximised
    // all the same (its border would stop resizing it, a drag of its bar would restore it).
    if (ops_ && !ops_->drags_carried_out()) return;
    SDL_MaximizeWindow(window_);
  } else {
    SDL_RestoreWindow(window_);
  }
}

void SdlAppWindow::show() { gui::show_window(window_); }
void SdlAppWindow::minimize() { gui::minimize_window(window_); }

void SdlAppWindow::place(const WindowRect& r) {
  // A rectangle given in full screen is where the window goes when it leaves full screen.
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(window_, 0);
  gui::place_window(window_, r.x, r.y, r.w, r.h);
}

std::optional<WindowRect> SdlAppWindow::outer_rect() const {
  WindowRect r;
  SDL_GetWindowPosition(window_, &r.x, &r.y);
  SDL_GetWindowSize(window_, &r.w, &r.h);
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

void SdlAppWindow::move_to(std::int32_t x, std::int32_t y) { SDL_SetWindowPosition(window_, x, y); }

std::optional<std::pair<std::int32_t, std::int32_t>> SdlAppWindow::global_pointer() const {
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  return std::pair{x, y};
}

std::optional<std::pair<std::int32_t, std::int32_t>> SdlAppWindow::pointer_in_window() const {
  if (!ops_) return std::nullopt;
  return ops_->pointer_in_window();
}

void SdlAppWindow::begin_move_drag(std::optional<std::pair<std::int32_t, std::int32_t>> held_at) {
  if (!hand_drag_to_window_manager("move")) return;
  int x = 0, y = 0;
  if (held_at) {
    // The window has not moved since the press: its place on the screen plus the press's.
    SDL_GetWindowPosition(window_, &x, &y);
    x += held_at->first;
    y += held_at->second;
  } else {
    SDL_GetGlobalMouseState(&x, &y);
  }
  (void)ops_->begin_move(x, y, 1);
}

WindowFacts SdlAppWindow::facts() const {
  WindowFacts f;
  f.outer = outer_rect().value_or(WindowRect{});
  f.flags = SDL_GetWindowFlags(window_);
  f.visible = (f.flags & SDL_WINDOW_SHOWN) != 0 && (f.flags & SDL_WINDOW_HIDDEN) == 0;
  f.minimized = (f.flags & SDL_WINDOW_MINIMIZED) != 0;
  f.maximized = (f.flags & SDL_WINDOW_MAXIMIZED) != 0;
  auto [w, h] = inner_size();
  f.inner_w = static_cast<std::uint32_t>(w);
  f.inner_h = static_cast<std::uint32_t>(h);
  return f;
}

void SdlAppWindow::confine_pointer(const std::optional<WindowRect>& rect) {
  if (rect) {
    SDL_Rect r{rect->x, rect->y, rect->w, rect->h};
    SDL_SetWindowMouseRect(window_, &r);
  } else {
    SDL_SetWindowMouseRect(window_, nullptr);
  }
}

void SdlAppWindow::warp_pointer(std::int32_t x, std::int32_t y) {
  SDL_WarpMouseInWindow(window_, x, y);
}

void SdlAppWindow::set_cursor_visible(bool visible) {
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void SdlAppWindow::show_resize_cursor(std::uint8_t direction) {
  if (direction >= cursors_.size()) direction = 8;
  if (!cursors_[direction]) cursors_[direction] = SDL_CreateSystemCursor(kCursorFor[direction]);
  if (cursors_[direction]) SDL_SetCursor(cursors_[direction]);
}

void SdlAppWindow::begin_resize_drag(std::uint8_t direction) {
  if (direction > 7 || !hand_drag_to_window_manager("resize")) return;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  // A refusal leaves the window as it is.
  (void)ops_->begin_resize(static_cast<platform::ResizeDirection>(direction), x, y, 1);
}

std::pair<std::int32_t, std::int32_t> SdlAppWindow::inner_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {w, h};
}

std::optional<std::pair<std::int32_t, std::int32_t>> SdlAppWindow::screen_size() const {
  SDL_Rect bounds{};
  int display = SDL_GetWindowDisplayIndex(window_);
  if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) return std::nullopt;
  return std::pair{bounds.w, bounds.h};
}

void SdlAppWindow::raise() { SDL_RaiseWindow(window_); }

void SdlAppWindow::flash() { SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED); }

void SdlAppWindow::set_cursor_shape(std::uint8_t shape) {
  if (shape >= shape_cursors_.size()) shape = 0;
  if (!shape_cursors_[shape]) shape_cursors_[shape] = SDL_CreateSystemCursor(kShapeCursor[shape]);
  if (shape_cursors_[shape]) SDL_SetCursor(shape_cursors_[shape]);
}

void SdlAppWindow::set_text_input_rect(const WindowRect& r) {
  SDL_Rect rect{r.x, r.y, r.w, r.h};
  SDL_SetTextInputRect(&rect);
  gui::set_input_method_caret(rect);
}

void SdlAppWindow::set_keyboard_grab(bool grab) {
  // The pointer's own buttons, not SDL's: a drag the window manager took never brings its
  // release here.
  if (wm_drag_) {
    if (pointer_buttons() != 0) return;  // the window manager's drag goes on
    wm_drag_ = false;
  }
  if (grab == keyboard_grab_) return;
  // The window library sets the keyboard grab and the pointer grab together, and on X setting
  // the pointer's "no grab" lets go of the grab a button press gives the window. During a drag
  // that grab is what brings the button's release here once the pointer is outside the window:
  // without it the release goes to whatever is under the pointer, the remote PC never gets it,
  // and the window library, still counting the button down, drops the next press of it. A drag
  // from the picture while the chat box had the keys did that: the press gave the keys to the
  // picture, and the next turn grabbed the keyboard under the held button.
  if (pointer_buttons() != 0) return;
  // The window manager may hold the keyboard a moment longer than the button at a drag's end;
  // SDL would not tell a refused grab from a taken one. Asked again at the next turn.
  const bool focused = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  if (grab && focused && ops_ && !ops_->grab_keyboard()) return;
  keyboard_grab_ = grab;
  SDL_SetWindowKeyboardGrab(window_, grab ? SDL_TRUE : SDL_FALSE);
  if (grab && std::exchange(grab_let_go_for_drag_, false)) {
    std::fprintf(stdout, "[window] keyboard grab taken back after the window manager's drag\n");
    std::fflush(stdout);
  }
  if (!grab) grab_let_go_for_drag_ = false;
}

bool SdlAppWindow::set_fullscreen(bool fullscreen) {
  return SDL_SetWindowFullscreen(window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

}  // namespace quonvel::viewer::app
