/*
 * Keeps SDL's record of held mouse buttons in step with the pointer's real buttons on one window.
 * Only on X11 does the constructor turn on window-system events and install filter, keeping the
 * queue; the destructor undoes both only then. filter passes X presses of buttons 1 to 3 to
 * press_seen, and lets record_ hold back SDL's own releases. sync, run before each turn's events,
 * pushes the releases record_ reports as kept.
 */
#include "viewer/app/sdl_button_watch.h"

#include <SDL_syswm.h>

#include <utility>
#include <vector>

#include "viewer/gui/window_keys.h"

namespace quonvel::viewer::app {

namespace {

// SDL drops every queued event when its filter changes: they are taken out first and put back
// after, in their order (a close request among them must not be lost).
void set_filter_keeping_queue(SDL_EventFilter filter, void* data) {
  std::vector<SDL_Event> queued;
  SDL_Event batch[64];
  // Drains in batches of 64 until SDL_PeepEvents returns 0 or an error.
  for (int n; (n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0;) {
    queued.insert(queued.end(), batch, batch + n);
  }
  SDL_SetEventFilter(filter, data);
  if (!queued.empty()) {
    SDL_PeepEvents(queued.data(), static_cast<int>(queued.size()), SDL_ADDEVENT, 0, 0);
  }
}

}  // namespace

SdlButtonWatch::SdlButtonWatch(SDL_Window* window,
                               std::function<std::optional<std::uint32_t>()> real_buttons)
    : window_(window), real_buttons_(std::move(real_buttons)) {
  window_id_ = SDL_GetWindowID(window);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Off X11, or when SDL cannot tell, no filter is set and x_window_ stays 0, which the destructor
  // takes as nothing to undo.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  x_window_ = info.info.x11.window;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  set_filter_keeping_queue(&SdlButtonWatch::filter, this);
}

SdlButtonWatch::~SdlButtonWatch() {
  if (x_window_ == 0) return;
  set_filter_keeping_queue(nullptr, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
}

int SdlButtonWatch::filter(void* data, SDL_Event* e) {
  auto& self = *static_cast<SdlButtonWatch*>(data);
  gui::note_window_key(e);  // the input method's record of each key press
  if (e->type == SDL_SYSWMEVENT) {
    // SDL hands the window system's event on here before it reads it itself.
    const SDL_SysWMmsg* msg = e->syswm.msg;
    if (msg && msg->subsystem == SDL_SYSWM_X11) {
      const XEvent& x = msg->msg.x11.event;
      if (x.type == ButtonPress && x.xbutton.window == self.x_window_ && x.xbutton.button >= 1 &&
          x.xbutton.button <= 3) {
        self.press_seen(static_cast<Uint8>(x.xbutton.button), x.xbutton.x, x.xbutton.y);
      }
    }
    // Returning 0 drops the window-system event once it has been seen.
    return 0;
  }
  // Events marked kHandedOn were pushed here and pass untouched; only the library's own releases
  // for this window are judged.
  if (e->type == SDL_MOUSEBUTTONUP && e->button.which != kHandedOn &&
      e->button.windowID == self.window_id_) {
    return self.record_.library_release(SDL_BUTTON(e->button.button)) ? 1 : 0;
  }
  return 1;
}

void SdlButtonWatch::press_seen(Uint8 button, int x, int y) {
  // SDL_GetMouseState gives the buttons SDL still counts as down, against which the record weighs
  // this press.
  const auto repair = record_.press_seen(SDL_BUTTON(button), SDL_GetMouseState(nullptr, nullptr));
  if (!repair.press) return;
  if (repair.release_first) hand_on(SDL_MOUSEBUTTONUP, button, x, y);
  // The pointer's place first: the window may have moved under it since the library last saw it.
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.windowID = window_id_;
  move.motion.which = kHandedOn;
  move.motion.state = SDL_GetMouseState(nullptr, nullptr);
  move.motion.x = x;
  move.motion.y = y;
  (void)SDL_PushEvent(&move);
  hand_on(SDL_MOUSEBUTTONDOWN, button, x, y);
}

void SdlButtonWatch::hand_on(Uint32 type, Uint8 button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window_id_;
  e.button.which = kHandedOn;
  e.button.button = button;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  (void)SDL_PushEvent(&e);
}

void SdlButtonWatch::sync() {
  // With no buttons held, the record still hears of the turn with both masks 0, and the window
  // system is never asked.
  const std::uint32_t library = SDL_GetMouseState(nullptr, nullptr) & ButtonRecord::kButtons;
  if (library == 0) {
    (void)record_.kept_releases(0, 0, SDL_GetTicks64());
    return;
  }
  const auto real = real_buttons_ ? real_buttons_() : std::nullopt;
  if (!real) return;
  const std::uint32_t kept = record_.kept_releases(library, *real, SDL_GetTicks64());
  if (kept == 0) return;
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  // Buttons 1 to 3 only, like the presses the filter passes on; each release goes out at SDL's
  // last pointer position.
  for (Uint8 button = 1; button <= 3; ++button) {
    if (kept & SDL_BUTTON(button)) hand_on(SDL_MOUSEBUTTONUP, button, x, y);
  }
}

}  // namespace quonvel::viewer::app
