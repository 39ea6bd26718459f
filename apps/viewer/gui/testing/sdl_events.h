#pragma once
// Window events of the input method's kind, as SDL delivers them, for tests that hand events to
// the GUI or push them into SDL's queue.

#include <SDL.h>

#include <cstring>

namespace quonvel::viewer::gui::testing {

// Text typed (a commit of the input method, or a plain character).
inline SDL_Event text_event(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

// The input method's composition as it stands ("" when it was cleared).
inline SDL_Event edit_event(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
  e.edit.length = utf8[0] ? 1 : 0;
  return e;
}

}  // namespace quonvel::viewer::gui::testing
