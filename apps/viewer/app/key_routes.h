#pragma once
// Where each key's press went: to the GUI, to the remote PC, to both (keys typed while the
// transfer panel of a held Ctrl+V shows wait behind the paste, and the panel sees them too) or
// nowhere. A key's repeats and its release follow its press, whatever changed in between (a
// dialog closed, a field took the keyboard, control was switched): the remote PC never gets a
// release without its press, and a release the GUI is owed always reaches it. When what held
// the GUI's keyboard at a press goes away (its dialog or window closed, the screen changed), the
// GUI is told the key went up at once: it never believes a key held that belongs to nothing.
// Main thread only.

#include <SDL_scancode.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quonvel::viewer::app {

// What takes the GUI's keys: the screen and, on the session screen, the windows and dialogs
// open there (keyboard_holder in window_events).
using KeyboardHolder = std::uint32_t;

struct KeyRoute {
  bool gui = false;           // the GUI was given the press
  bool remote = false;        // the remote forwarding was given the press...
  bool sent = false;          // ...while control was on (else the remote PC never had it down)
  KeyboardHolder holder = 0;  // what held the GUI's keyboard at the press
  bool gui_let_go = false;    // the GUI was told of the release already (its holder went away)
};

class KeyRoutes {
 public:
  // A key went down along `route`; kept until its release.
  void pressed(SDL_Scancode code, const KeyRoute& route);
  // The route of a key that is down; null when none was seen going down.
  const KeyRoute* find(SDL_Scancode code) const;
  // The key's release: its press's route, forgotten here. None when its press was not seen.
  std::optional<KeyRoute> released(SDL_Scancode code);

  // The keys whose press the remote PC got with control on: what it has down.
  std::vector<SDL_Scancode> down_at_remote() const;
  // The remote PC's keys were released there by other means (control switched off, the session
  // left): their own releases no longer go to it.
  void forget_remote();
  // The GUI keys pressed while something other than `now` held the keyboard, not yet let go:
  // marked let go and returned, for the caller to tell the GUI.
  std::vector<SDL_Scancode> let_go_in_gui(KeyboardHolder now);

 private:
  std::array<std::optional<KeyRoute>, SDL_NUM_SCANCODES> keys_{};
};

}  // namespace quonvel::viewer::app
