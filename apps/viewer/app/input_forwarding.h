#pragma once
// The session screen's keyboard and pointer input, turned into input events for the remote PC:
// the key map, the right-Alt / Hangul rules, the Ctrl+V hold-back while files go to the
// clipboard, the wheel, and the captured pointer of game mode. The window events arrive here
// from the routing in window_events. Main thread only.

#include <SDL_events.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// The helper's millisecond clock as this process reads it (the stamp of the helper IME cell).
std::uint64_t helper_clock_ms(const App& app);

// A key event of the session screen: the physical key, pressed or released, and whether the
// window library reported it as an auto-repeat.
void forward_key(App& app, SDL_Scancode code, bool pressed, bool repeat);
// A pointer event of the session screen (move, button or wheel; pointer not captured), judged
// at its own place against the interface the last pass drew.
void forward_pointer_event(App& app, const SDL_Event& event);
// Whether a pointer event at the window position (x, y) is the interface's: the last pass drew
// the interface there, or a layer takes all input. While the transfer panel of a held Ctrl+V is
// the only such layer, the picture around the panel is still the remote screen (what is done
// there waits behind the paste).
bool pointer_event_over_ui(const App& app, double x, double y);
// Whether the transfer panel of the operator's paste is the only layer taking input: while the
// paste is held for its files, and after a focus change ended the hold while the push goes on.
// The picture around the panel then stays the remote screen: keys and clicks there reach the
// remote PC, behind a hold still in force.
bool paste_panel_alone(const App& app);
// A pointer move in window coordinates (pointer not captured).
void forward_pointer_move(App& app, double x, double y, bool over_ui);
// A mouse button (0 left, 1 right, 2 middle; others are ignored) at the window position (x, y),
// pointer not captured. A press goes to the remote PC unless it is over the interface; a release
// goes wherever its press went, the place clamped into the picture.
void forward_mouse_button(App& app, std::uint8_t button, bool pressed, double x, double y,
                          bool over_ui);
// A vertical wheel amount in lines (pointer not captured).
void forward_wheel(App& app, double lines, bool over_ui);
// Wheel lines as sent: truncated with saturation, not-a-number 0.
std::int32_t wheel_lines(double lines);
// A pixel wheel amount in lines (40 pixels a line).
inline double wheel_pixels_to_lines(double pixels) { return pixels / 40.0; }

// The held-back Ctrl+V. While it is held, the operator's keys, buttons, wheel and pointer wait
// behind it in their order, except a release whose press already reached the remote PC (and
// has no press waiting behind it), which goes at once; every end of the hold lets them go at
// once:
// - type_held_ctrl_v: the files are there; the remote side gets Ctrl+V (under the operator's
//   Ctrl if the PC still has it down, else with a Ctrl of its own), then what waited, each
//   further V of the hold a paste chosen the same way in its turn;
// - drop_held_ctrl_v: the paste can no longer happen (refused, aborted, cancelled, focus or
//   sharing gone, nothing shown for it); the V and the further ones are dropped and what waited
//   goes;
// - discard_held_ctrl_v: control was switched off; what waited is dropped, and every key and
//   button the remote side has down is released (release_all_at_remote);
// - forget_held_ctrl_v: the session ends; everything is dropped.
// An auto-repeat of the held V is the same paste; another V under the Ctrl while the hold lasts
// asks for no second push but pastes again, behind the first.
void type_held_ctrl_v(App& app);
void drop_held_ctrl_v(App& app);
void discard_held_ctrl_v(App& app);
void forget_held_ctrl_v(App& app);
// The hold lasts while the clipboard thread shows a transfer (a push that moves keeps it, of any
// size; the thread ends one that stops moving and lets the paste go). With no transfer shown for
// kHeldPasteLimit the paste is let go whatever the thread does. `transfer_shown`: the thread
// shows one now.
inline constexpr auto kHeldPasteLimit = std::chrono::seconds(5);
bool held_ctrl_v_overdue(App& app, bool transfer_shown);

void tap_ime_key(App& app, std::uint16_t vk, std::uint64_t count);

// What the remote PC has down, by what went out on the session's input channel (the hands';
// a key or button waiting behind a held Ctrl+V is not down there yet).
bool key_down_at_remote(const App& app, std::uint16_t vk);
// Every button pressed on the remote screen and not yet released (buttons_down) is released
// there at `at` (video coordinates), the usual way: behind a held Ctrl+V when one waits; its own
// release later goes nowhere. For the end of the pointer capture.
void release_buttons(App& app, std::pair<float, float> at);
// KeyUp for every key and MouseUp for every button the remote PC has down, sent at once whatever
// control or a held Ctrl+V say; nothing is left recorded as down, the keys and buttons held now
// no longer count as pressed there, and right-Alt is neither held back nor down. For control
// switched off, the focus lost, the session's end and the session screen left.
void release_all_at_remote(App& app);
// The 11 modifiers released when an overlay stops taking input, but for those a key the operator
// still holds has down at the remote PC: a held Ctrl or Shift stays down across the overlay's end.
void release_let_go_modifiers(App& app);

// The captured pointer of game mode.
void start_pointer_capture(App& app);
void leave_pointer_capture(App& app);
// While the pointer is captured the routing hands each event here first; true when consumed.
bool handle_captured_pointer_event(App& app, const SDL_Event& event);

// The SDL mouse button as sent (0..2), or nothing for the other buttons.
std::optional<std::uint8_t> sent_button(std::uint8_t sdl_button);

}  // namespace quonvel::viewer::app
