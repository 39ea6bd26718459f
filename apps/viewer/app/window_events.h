#pragma once
// The routing of the main window's events: pointer tracking, the captured pointer, the
// 8-pixel resize border of the frameless window, focus, dropped files, the direct key path of
// the session screen, the GUI, the session's input and the window's own requests (resize,
// close, redraw). Main thread only.

#include <SDL_events.h>

#include <cstdint>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// What the GUI made of an event it was given.
struct GuiEventResult {
  bool wants_pointer = false;   // ImGui wants the pointer or hovers one of its windows
  bool wants_keyboard = false;  // a text field or widget has the keyboard
  bool repaint = false;         // the GUI asked to be drawn again
};

// The GUI integration the routing hands events to (the GuiHost in the program).
class GuiEventSink {
 public:
  virtual ~GuiEventSink() = default;
  virtual GuiEventResult process(const SDL_Event& event) = 0;
  // Whether the GUI's passes have taken every button press it was given.
  virtual bool presses_taken() const { return true; }
};

enum class RouteResult { Continue, Exit };

// The border direction under a window position (0 east, 1 north, 2 north-east, 3 north-west,
// 4 south, 5 south-east, 6 south-west, 7 west; 8 none) in a window of inner size w x h.
std::uint8_t border_direction(double x, double y, std::int32_t w, std::int32_t h);

// Routes one event of the main window. `gui` may be null (no GUI yet).
RouteResult handle_app_event(App& app, const SDL_Event& event, GuiEventSink* gui);

// Acts on the window requests the user interface raised in the pass just drawn.
void apply_ui_requests(App& app);
// Enters or leaves full screen (the window manager's desktop full screen); leaving restores the
// rectangle saved on entry.
void toggle_fullscreen(App& app);
// Ends the program with `status`: the loop exits after this turn.
void exit_app(App& app, int status = 0);

// The session screen's keys skip the GUI and go straight to the remote side.
bool direct_key_path(const App& app);
// Whether the keys pressed now go to the remote PC as far as the session screen is concerned
// (no text field holds them, no window takes them), control aside.
bool keys_go_to_remote_pc(const App& app);
// Whether a text field of the GUI takes the keys now (text input and its input method on); off
// the session screen, always.
bool text_field_takes_keys(const App& app);

// What takes the GUI's keys now: the screen and, on the session screen, the windows and
// dialogs open there.
KeyboardHolder keyboard_holder(const App& app);
// After a turn: the keys the GUI saw go down for something that has gone away since (a dialog
// or window closed, the screen changed) are let go in the GUI, the hands learn whether a text
// field has the keyboard, and off the session screen whatever the remote PC still has down is
// let go (the held keys' own releases then go nowhere).
void settle_key_routes(App& app, GuiEventSink* gui);

}  // namespace quonvel::viewer::app
