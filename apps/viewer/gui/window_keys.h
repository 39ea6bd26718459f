#pragma once
// The window system's record of each key press, for the input method: SDL's key events carry
// neither the key symbol with its modifiers applied nor the key code the input method takes.
// SDL hands each X event to its event filter (as an SDL_SYSWMEVENT) before it makes its own
// events of it, so the filter notes an X key press and stamps the SDL press that follows with it.
// Main thread (SDL's event filter runs where the events are read).

#include <SDL.h>

#include <optional>

#include "viewer/gui/ime_front.h"

namespace quonvel::viewer::gui {

// For an event filter: notes an X key press (an SDL_SYSWMEVENT) or stamps an SDL key press.
// The filter drops SDL_SYSWMEVENTs itself.
void note_window_key(SDL_Event* event);
// A stamped press's record.
std::optional<ImeKey> window_key_of(const SDL_Event& event);
// Asks SDL for the X events and, where no other filter is set, filters them here.
void watch_window_keys();
void stop_watching_window_keys();

}  // namespace quonvel::viewer::gui
