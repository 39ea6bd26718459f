#pragma once
// The operator's hands: per key and per mouse button what the operator holds (as the window's
// events tell), where its press went (the GUI, the remote PC, both, nowhere) and what the remote
// PC has down by what went out on the session's input channel. Every input path records here and
// reads from here: a release goes where its press went and reaches the remote PC only for a press
// it got, exactly once; what is still held is not let go because a window or panel closed; and
// what was done while nothing reached the remote PC (control off, another window focused, between
// sessions) leaves no trace in what later keys do. Main thread only (the App's).

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/input_msg.h"
#include "viewer/app/key_destination.h"

namespace quonvel::viewer::app {

// What takes the GUI's keys: the screen and, on the session screen, the windows and dialogs
// open there (keyboard_holder in window_events).
using KeyboardHolder = std::uint32_t;

// Where a held key's press went. Its repeats and its release follow it, whatever changed since.
struct KeyRoute {
  bool gui = false;           // the GUI was given the press
  bool remote = false;        // the remote forwarding took it with control on: the PC has it
                              // down (or will, behind a held paste, or after right-Alt's wait)
  KeyboardHolder holder = 0;  // what held the GUI's keyboard at the press
  bool gui_let_go = false;    // the GUI was told of the release already (its holder went away)
  bool pasted = false;  // the V of a held-back Ctrl+V: its repeats and release are the paste's
  // Right Alt: what its press went out as (0xA5 the Alt key, 0x15 or 0x19 the IME key's tap; 0
  // while it is held back for the helper's report), and how many presses the remote PC had got
  // once it went.
  std::uint16_t sent_as = 0;
  std::uint64_t presses_then = 0;
};

// Where a held button's press went.
enum class ButtonRoute : std::uint8_t { None, Gui, Remote };

class Hands {
 public:
  // ---- Keys, as the window's key events tell
  void key_pressed(SDL_Scancode code, const KeyRoute& route);
  // The route of a held key; null when its press was not seen.
  const KeyRoute* key(SDL_Scancode code) const;
  // The key's release: its press's route, forgotten here. None when its press was not seen.
  std::optional<KeyRoute> key_released(SDL_Scancode code);
  // The held key's press is the paste's (the V of a held-back Ctrl+V).
  void mark_pasted(SDL_Scancode code);
  // A Control key is held, as the window's key events tell.
  bool ctrl_down() const;
  // Any key is held, as the window's key events tell.
  bool any_key_held() const;
  // A held-back paste was typed at the remote PC while Ctrl is held: until that Ctrl is let go,
  // its files are on the remote PC's clipboard, and another V under it pastes them there at once.
  void paste_typed() { pasted_under_ctrl_ = ctrl_down(); }
  bool pasted_under_held_ctrl() const { return pasted_under_ctrl_ && ctrl_down(); }
  // The keyboard went to another window: no release of the keys held now will be seen.
  void forget_keys();
  // The GUI keys pressed while something other than `now` held the keyboard, not yet let go:
  // marked let go and returned, for the caller to tell the GUI.
  std::vector<SDL_Scancode> let_go_in_gui(KeyboardHolder now);
  // Whether a held key whose press went to the remote PC gives it `vk` (itself, or the generic
  // modifier a left or right one also counts as there), sent or waiting behind a held paste.
  bool remote_holds_through_a_key(std::uint16_t vk) const;
  // The held key's press went out as `vk` (right Alt's, once its wait for the IME report ended).
  void key_sent_as(SDL_Scancode code, std::uint16_t vk);
  // Whether the held key's press went out as `vk` and the remote PC has it (sent, or waiting
  // behind a held paste).
  bool remote_has_key_as(SDL_Scancode code, std::uint16_t vk) const;
  // Whether the remote PC got no press (key, button, wheel) after the held key's own.
  bool nothing_pressed_since(SDL_Scancode code) const;

  // ---- Mouse buttons (0 left, 1 right, 2 middle)
  void button_pressed(std::uint8_t button, ButtonRoute route);
  ButtonRoute button(std::uint8_t button) const { return buttons_.at(button); }
  ButtonRoute button_released(std::uint8_t button);
  // Buttons whose press went to the remote PC and whose release has not.
  std::array<bool, 3> buttons_down() const;
  bool gui_has_a_button() const;

  // ---- Where the keys go (key_destination.h)
  KeyDestination& destination() { return destination_; }
  const KeyDestination& destination() const { return destination_; }
  // After each turn: what takes the GUI's keys now; true when that changed since the last turn.
  bool holder_changed(KeyboardHolder now) { return std::exchange(holder_, now) != now; }

  // ---- The GUI's modifiers, as the last key event it was given told it
  void gui_told(Uint16 mods) { gui_mods_ = mods; }
  // Whether an event with these modifiers tells the GUI of a modifier it still believes held.
  bool gui_needs(Uint16 mods) const;

  // ---- The remote PC, by what went out on the session's input channel
  struct RemoteDown {
    std::vector<std::uint16_t> keys;  // in the order pressed
    std::array<bool, 3> buttons{false, false, false};
    std::pair<float, float> pointer{0, 0};
  };
  // Whether the event may go out: a release only for a press the remote PC has down.
  bool may_send(const protocol::InputEvent& event) const;
  void sent(const protocol::InputEvent& event);
  bool remote_has_key(std::uint16_t vk) const;
  bool remote_has_ctrl() const;
  const RemoteDown& remote() const { return remote_; }
  // Nothing more reaches the remote PC for now (control off, focus lost, the session's end): what
  // it has down is handed back for release, and the presses of the keys and buttons held now no
  // longer count as its (their releases go nowhere).
  RemoteDown cut_off_remote();

 private:
  std::array<std::optional<KeyRoute>, SDL_NUM_SCANCODES> keys_{};
  std::array<ButtonRoute, 3> buttons_{ButtonRoute::None, ButtonRoute::None, ButtonRoute::None};
  RemoteDown remote_;
  KeyDestination destination_;
  KeyboardHolder holder_ = 0;
  bool pasted_under_ctrl_ = false;
  Uint16 gui_mods_ = 0;
  std::uint64_t presses_sent_ = 0;  // presses (key, button, wheel) that went out to the remote PC
};

}  // namespace quonvel::viewer::app
