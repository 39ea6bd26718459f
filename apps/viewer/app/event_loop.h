#pragma once
// The window event loop: the first turn creates the main window, the renderer and the GUI;
// each turn routes the window's events, draws a requested frame, runs the idle step and waits
// the way the idle step chose (for the next event, until a time, or paced at the display's
// rate while the screen is animated). Main thread only; the loop must run on the thread that
// initialised SDL's video.

#include <functional>
#include <memory>
#include <optional>

#include "viewer/app/app.h"
#include "viewer/gui/host.h"

namespace quonvel::viewer::app {

struct LoopOptions {
  gui::HostOptions host;
  // Called once the window exists (tests and the program's start-up report).
  std::function<void(gui::GuiHost&)> on_window;
  // Called once, when the loop first waits for input with the first card on screen (a frame
  // drawn in the shown window): start-up work the first card need not wait for but the
  // operator's first input should find done.
  std::function<void(gui::GuiHost&)> when_first_card_shown;
};

// Runs until the window's close request or exit_app. Hands back the window with its GL context
// and GUI, still open, for the caller to drop: a test closes them, the program leaves them to the
// process exit.
std::unique_ptr<gui::GuiHost> run_event_loop(App& app, LoopOptions options);

// The screen's name, as the frame drawn before the screens' own drawing shows it.
const char* screen_name(const ScreenState& screen);

// Whether text input should be on for the keys read after a press at (x, y): on the session
// screen, on after a press on its own windows (a field may take the keys), off after one on the
// remote picture (the keys are the remote PC's); nothing to change on other screens, where it
// stays on, or while a window over the picture takes the press.
std::optional<bool> text_input_after_press(const App& app, float x, float y);

// Whether the session's keys go to the remote PC (session screen, control on, focused, nothing
// capturing input and no text field taking the keyboard): the window then holds the keyboard
// grab.
bool keys_forwarded(const App& app);

}  // namespace quonvel::viewer::app
