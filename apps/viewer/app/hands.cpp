/*
 * Keeps two records side by side: what the window says the operator holds (a KeyRoute per
 * scancode, a ButtonRoute per button) and what the remote PC has down, built only from the events
 * passed to sent(). may_send checks a release against the second record, so a KeyUp or MouseUp
 * goes out only for a press it holds. cut_off_remote empties that record and clears the remote
 * part of every held route, so later releases of those keys reach nothing. presses_sent_ counts
 * the presses that went out; key_sent_as stamps it on a key so nothing_pressed_since can compare.
 */
#include "viewer/app/hands.h"

#include <algorithm>

#include "viewer/app/key_map.h"

namespace quonvel::viewer::app {

namespace {

using HandsTag = protocol::InputEventTag;

// Scancode 0 and anything past the table are never recorded, which keeps every keys_ index in
// bounds; a release of such a code returns nullopt.
bool held_scancode(SDL_Scancode code) {
  return code > SDL_SCANCODE_UNKNOWN && code < SDL_NUM_SCANCODES;
}

HandsTag hands_tag(const protocol::InputEvent& event) { return static_cast<HandsTag>(event.tag); }

// The generic modifier a left or right one also counts as at the remote PC (0 for none).
std::uint16_t generic_vk(std::uint16_t vk) {
  switch (vk) {
    case 0xA0:
    case 0xA1:
      return 0x10;
    case 0xA2:
    case 0xA3:
      return 0x11;
    case 0xA4:
    case 0xA5:
      return 0x12;
    default:
      return 0;
  }
}

constexpr Uint16 kModifiersTold = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

}  // namespace

void Hands::key_pressed(SDL_Scancode code, const KeyRoute& route) {
  if (held_scancode(code)) keys_[code] = route;
}

const KeyRoute* Hands::key(SDL_Scancode code) const {
  if (!held_scancode(code) || !keys_[code]) return nullptr;
  return &*keys_[code];
}

std::optional<KeyRoute> Hands::key_released(SDL_Scancode code) {
  if (!held_scancode(code)) return std::nullopt;
  // Taking the route and clearing the slot in one step makes a second release of the same key
  // return nullopt, so each release is handled once.
  std::optional<KeyRoute> route = std::exchange(keys_[code], std::nullopt);
  // The slot is already cleared here, so releasing the last held Ctrl clears the flag. With both
  // Ctrls held, releasing one leaves the flag set.
  if (!ctrl_down()) pasted_under_ctrl_ = false;
  return route;
}

void Hands::mark_pasted(SDL_Scancode code) {
  if (held_scancode(code) && keys_[code]) keys_[code]->pasted = true;
}

bool Hands::ctrl_down() const {
  return keys_[SDL_SCANCODE_LCTRL].has_value() || keys_[SDL_SCANCODE_RCTRL].has_value();
}

bool Hands::any_key_held() const {
  return std::any_of(keys_.begin(), keys_.end(), [](const auto& key) { return key.has_value(); });
}

void Hands::forget_keys() {
  for (auto& key : keys_) key.reset();
  pasted_under_ctrl_ = false;
  gui_mods_ = 0;  // the GUI forgets its keys with the focus too
}

std::vector<SDL_Scancode> Hands::let_go_in_gui(KeyboardHolder now) {
  std::vector<SDL_Scancode> out;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    auto& key = keys_[i];
    // A key is skipped if the GUI never got it, was already told of its release, or was pressed
    // under the holder that has the keyboard now. Setting gui_let_go keeps a later call from
    // returning it again.
    if (!key || !key->gui || key->gui_let_go || key->holder == now) continue;
    key->gui_let_go = true;
    out.push_back(static_cast<SDL_Scancode>(i));
  }
  return out;
}

bool Hands::remote_holds_through_a_key(std::uint16_t vk) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (!keys_[i] || !keys_[i]->remote) continue;
    // (Its press may still wait behind a held paste: it is the remote PC's all the same.)
    const auto mapped = vk_for_scancode(static_cast<SDL_Scancode>(i));
    if (!mapped) continue;
    if (*mapped == vk || generic_vk(*mapped) == vk) return true;
  }
  return false;
}

void Hands::key_sent_as(SDL_Scancode code, std::uint16_t vk) {
  if (!held_scancode(code) || !keys_[code]) return;
  keys_[code]->sent_as = vk;
  // Example: stamped at 5, then one KeyDown goes out and the count becomes 6, so
  // nothing_pressed_since returns false.
  keys_[code]->presses_then = presses_sent_;
}

bool Hands::remote_has_key_as(SDL_Scancode code, std::uint16_t vk) const {
  const KeyRoute* route = key(code);
  return route && route->remote && route->sent_as == vk;
}

bool Hands::nothing_pressed_since(SDL_Scancode code) const {
  const KeyRoute* route = key(code);
  return route && route->presses_then == presses_sent_;
}

void Hands::button_pressed(std::uint8_t button, ButtonRoute route) {
  if (button < buttons_.size()) buttons_[button] = route;
}

ButtonRoute Hands::button_released(std::uint8_t button) {
  if (button >= buttons_.size()) return ButtonRoute::None;
  return std::exchange(buttons_[button], ButtonRoute::None);
}

std::array<bool, 3> Hands::buttons_down() const {
  std::array<bool, 3> out{};
  // Only Remote routes count here; remote_.buttons is not consulted.
  for (std::size_t b = 0; b < out.size(); ++b) out[b] = buttons_[b] == ButtonRoute::Remote;
  return out;
}

bool Hands::gui_has_a_button() const {
  return std::any_of(buttons_.begin(), buttons_.end(),
                     [](ButtonRoute r) { return r == ButtonRoute::Gui; });
}

// Example: gui_mods_ holds KMOD_LSHIFT and mods is 0, so the masked result is nonzero and this
// returns true.
bool Hands::gui_needs(Uint16 mods) const { return (gui_mods_ & ~mods & kModifiersTold) != 0; }

bool Hands::may_send(const protocol::InputEvent& event) const {
  switch (hands_tag(event)) {
    case HandsTag::KeyUp:
      return remote_has_key(event.vk);
    case HandsTag::MouseUp:
      // A MouseUp for a button index of 3 or more never goes out.
      return event.button < 3 && remote_.buttons[event.button];
    default:
      return true;
  }
}

void Hands::sent(const protocol::InputEvent& event) {
  auto& keys = remote_.keys;
  const HandsTag tag = hands_tag(event);
  // KeyUp, MouseUp and MouseMove leave the press count unchanged.
  if (tag == HandsTag::KeyDown || tag == HandsTag::MouseDown || tag == HandsTag::Wheel) {
    ++presses_sent_;
  }
  switch (tag) {
    case HandsTag::KeyDown:
      // A repeated KeyDown is not added twice, so the list keeps the order of first presses.
      if (std::find(keys.begin(), keys.end(), event.vk) == keys.end()) keys.push_back(event.vk);
      break;
    case HandsTag::KeyUp:
      std::erase(keys, event.vk);
      break;
    case HandsTag::MouseDown:
    case HandsTag::MouseUp:
      if (event.button < 3) remote_.buttons[event.button] = hands_tag(event) == HandsTag::MouseDown;
      remote_.pointer = {event.x(), event.y()};
      break;
    case HandsTag::MouseMove:
      remote_.pointer = {event.x(), event.y()};
      break;
    default:
      break;
  }
}

bool Hands::remote_has_key(std::uint16_t vk) const {
  return std::find(remote_.keys.begin(), remote_.keys.end(), vk) != remote_.keys.end();
}

bool Hands::remote_has_ctrl() const {
  return remote_has_key(kVkControlLeft) || remote_has_key(kVkControlRight) ||
         remote_has_key(kVkControl);
}

Hands::RemoteDown Hands::cut_off_remote() {
  // Keys and buttons are emptied and the pointer is carried over. Held key routes stay in place
  // with remote cleared, and Gui button routes are kept.
  RemoteDown down = std::exchange(remote_, {});
  remote_.pointer = down.pointer;
  for (auto& key : keys_) {
    if (!key) continue;
    key->remote = false;
    key->sent_as = 0;
  }
  for (auto& b : buttons_) {
    if (b == ButtonRoute::Remote) b = ButtonRoute::None;
  }
  return down;
}

}  // namespace quonvel::viewer::app
