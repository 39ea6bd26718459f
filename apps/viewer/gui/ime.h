#pragma once
// The input method's side of the GUI host. While a composition shows (SDL_TEXTEDITING with
// text) it is drawn underlined at the active text field's caret and is never part of the
// field's text; key and text events that arrive meanwhile are held and handed on after the
// composition's commit or cancel. With ibus-hangul (its event forwarding off) the key that
// ends a syllable arrives before the syllable's commit:
//   EDIT "한", KEYDOWN Space, TEXT " ", KEYUP Space, EDIT "", TEXT "한"
// and is handed on as TEXT "한", KEYDOWN Space, TEXT " ", KEYUP Space. (Where the program is
// the ibus client itself, ImeFront hands the commit on first.)
// ImGui reads key states once a pass, so a release after a press handed over since the last
// pass (and everything behind it) waits for the next pass: a quick tap, or a shortcut whose
// modifier is let go first, is never lost; so does a press of a key let go for the coming pass
// (a second quick tap of BackSpace). A press after text waits too: ImGui 1.86 drops an
// Enter that comes in the same pass as text. Keys and text after Tab wait two passes, until
// the field Tab moved to is active. Keys and text behind a mouse button's change wait until the
// pointer queue has handed that change to a pass: a click on a field and the keys typed right
// after it, read in one batch, reach the field the click made active, not the one before it.
// Main thread only.

#include <SDL.h>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::viewer::gui {

struct ChatEdit;

class ImeEvents {
 public:
  // How long held events wait for a commit after the composition was cleared; without one
  // the composition was cancelled and they go on.
  static constexpr std::chrono::milliseconds kCommitWait{150};

  // One window event; the events ImGui takes now are appended to `out`, in order.
  void push(const SDL_Event& event, std::chrono::steady_clock::time_point now,
            std::vector<SDL_Event>& out);
  // Before a pass: held events whose commit never came go on.
  void begin_pass(std::chrono::steady_clock::time_point now, std::vector<SDL_Event>& out);
  // After a pass (its NewFrame has read the keys): the events that waited for it, up to the
  // next one that must wait again.
  void end_pass(std::vector<SDL_Event>& out);
  // Text input stopped: the composition is dropped and the held events go on.
  void reset(std::vector<SDL_Event>& out);
  // Whether the pointer queue still holds a button change no pass has seen: keys and text wait
  // behind it. Set before each push, begin_pass and end_pass.
  void set_pointer_busy(bool busy) { pointer_busy_ = busy; }

  const std::string& composition() const { return composition_; }
  // Events wait for the next pass.
  bool waiting() const { return !waiting_.empty(); }
  // A mouse button's change waits here (behind a key that waits).
  bool button_waiting() const;
  // Held events wait for a commit (at most kCommitWait).
  bool awaiting_commit() const { return state_ == State::AwaitCommit; }

 private:
  enum class State { Idle, Composing, AwaitCommit };
  void release_held(std::vector<SDL_Event>& out);
  void pace(const SDL_Event& event, std::vector<SDL_Event>& out);
  void drain(std::vector<SDL_Event>& out);

  State state_ = State::Idle;
  std::string composition_;
  std::vector<SDL_Event> held_;
  std::chrono::steady_clock::time_point cleared_at_{};
  std::deque<SDL_Event> waiting_;
  bool pressed_this_pass_ = false;
  std::vector<SDL_Keycode> released_this_pass_;  // keys let go for the coming pass
  bool text_this_pass_ = false;
  bool button_this_pass_ = false;  // a button's change handed on for the coming pass
  bool pointer_busy_ = false;
  int tab_passes_ = 0;  // passes until a Tab's focus move is done
};

// Hands one event to ImGui the way the GUI host does: the chat box's filter first (when the
// box is given), then ImGui's SDL backend. True when the chat box took it.
bool hand_to_imgui(const SDL_Event& event, ChatEdit* chat_edit);

// Draws the composition underlined at the caret of the text field ImGui has active in this
// pass, in the field's font size; nothing without an active field. Call before ImGui::Render.
void draw_ime_composition(std::string_view composition, float font_size);

// ImGui's IME position callback (io.ImeSetInputScreenPosFn): the caret's line goes to SDL's
// text-input rectangle, so the input method's candidate window opens beside it.
void report_ime_caret(int x, int y);
// The height of the caret's line given with the rectangle (the active field's font size).
void set_ime_line_height(float height);
// Window pixels per point, for the caret rectangle handed to the input method.
void set_ime_scale(float scale);

}  // namespace quonvel::viewer::gui
