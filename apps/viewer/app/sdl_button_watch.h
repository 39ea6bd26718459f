#pragma once
// Keeps the window library's mouse buttons to the pointer's own (ButtonRecord) on the SDL main
// window: a release the window never got is handed on as the window's own event once the
// pointer shows the button up, and a press that SDL would drop as a repeat of a button it still
// holds down is handed on all the same, behind the release it missed. The window system's own
// events are looked at as SDL reads them (its window-manager messages, dropped once seen).
// Main thread only; one at a time.

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "viewer/app/button_record.h"

namespace quonvel::viewer::app {

class SdlButtonWatch {
 public:
  // `real_buttons`: the pointer's buttons as the window system has them now (ButtonRecord's
  // masks), none when it cannot tell.
  SdlButtonWatch(SDL_Window* window, std::function<std::optional<std::uint32_t>()> real_buttons);
  ~SdlButtonWatch();
  SdlButtonWatch(const SdlButtonWatch&) = delete;
  SdlButtonWatch& operator=(const SdlButtonWatch&) = delete;

  // Hands on the releases the window never got; call before each turn's events are read.
  void sync();

  // The `which` of the button events handed on here.
  static constexpr Uint32 kHandedOn = 0x51560001;

 private:
  static int filter(void* self, SDL_Event* event);
  void press_seen(Uint8 button, int x, int y);
  void hand_on(Uint32 type, Uint8 button, int x, int y);

  SDL_Window* window_;
  Uint32 window_id_ = 0;
  unsigned long x_window_ = 0;
  std::function<std::optional<std::uint32_t>()> real_buttons_;
  ButtonRecord record_;
};

}  // namespace quonvel::viewer::app
