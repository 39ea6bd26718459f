/*
 * Keeps one optional route per scancode in a fixed array indexed by the scancode. pressed stores
 * the route, find reads it, and released returns it and clears its slot, so a second release finds
 * nothing. The scans go over the whole table.
 */
#include "viewer/app/key_routes.h"

#include <utility>

namespace quonvel::viewer::app {

namespace {

bool routed_scancode(SDL_Scancode code) {
  // SDL_SCANCODE_UNKNOWN and out-of-range codes are ignored, which keeps every index within keys_.
  return code > SDL_SCANCODE_UNKNOWN && code < SDL_NUM_SCANCODES;
}

}  // namespace

void KeyRoutes::pressed(SDL_Scancode code, const KeyRoute& route) {
  // A second press before the release overwrites the stored route.
  if (routed_scancode(code)) keys_[code] = route;
}

const KeyRoute* KeyRoutes::find(SDL_Scancode code) const {
  if (!routed_scancode(code) || !keys_[code]) return nullptr;
  return &*keys_[code];
}

std::optional<KeyRoute> KeyRoutes::released(SDL_Scancode code) {
  if (!routed_scancode(code)) return std::nullopt;
  return std::exchange(keys_[code], std::nullopt);
}

std::vector<SDL_Scancode> KeyRoutes::down_at_remote() const {
  std::vector<SDL_Scancode> out;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] && keys_[i]->remote && keys_[i]->sent) out.push_back(static_cast<SDL_Scancode>(i));
  }
  return out;
}

void KeyRoutes::forget_remote() {
  for (auto& key : keys_) {
    if (!key) continue;
    key->remote = false;
    key->sent = false;
  }
}

std::vector<SDL_Scancode> KeyRoutes::let_go_in_gui(KeyboardHolder now) {
  std::vector<SDL_Scancode> out;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    auto& key = keys_[i];
    // A key already marked let go is skipped, so each one is returned only once. Keys pressed
    // under the current holder stay as they are.
    if (!key || !key->gui || key->gui_let_go || key->holder == now) continue;
    key->gui_let_go = true;
    out.push_back(static_cast<SDL_Scancode>(i));
  }
  return out;
}

}  // namespace quonvel::viewer::app
