#pragma once
// The program's own input-method client, ahead of ImeEvents. While a text field has the keyboard
// and the input method is connected (ImeLink), each key press the window gives is asked of the
// input method, and the press with its text waits, with everything typed behind it, until the
// answer: a press the input method took is dropped (its commit and composition come as text
// and editing events), one it let through goes on as it came, and a key it hands back (its
// forwarded key events) goes on as if it had come from the keyboard. The window's own text for
// a press therefore never doubles a commit, and no key is lost whatever the input method's
// forwarding setting.
//
// A press of a mouse button, the keyboard leaving the field (or the window) and a send end the
// composition first: the composing text goes on as committed text at once, the input method is
// reset, and the commit it may send for that reset is dropped, so the text is the field's
// before the click or the send takes it and nothing comes back afterwards.
//
// Keys reach the input method only while `set_active(true)`: the session's keys for the remote
// picture never do. Main thread only; the link may answer from its own thread.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quonvel::viewer::gui {

// A key as the input method takes it: the window system's key symbol with its modifiers applied,
// its key code less 8 (the input method's numbering) and the modifier state.
struct ImeKey {
  std::uint32_t keyval = 0;
  std::uint32_t keycode = 0;
  std::uint32_t state = 0;
  bool operator==(const ImeKey&) const = default;
};

// What the input method sent.
struct ImeNews {
  enum class Kind { Commit, Preedit, Forward, Answer };
  Kind kind = Kind::Commit;
  std::string text;      // Commit, Preedit
  ImeKey key;            // Forward
  std::uint64_t id = 0;  // Answer: the press asked
  bool handled = false;  // Answer
};

class ImeLink {
 public:
  virtual ~ImeLink() = default;
  // The input context exists: keys may be asked.
  virtual bool ready() const = 0;
  virtual void process_key(std::uint64_t id, const ImeKey& key) = 0;
  virtual void focus(bool in) = 0;
  virtual void reset() = 0;
  // The caret in the screen's pixels.
  virtual void cursor(const SDL_Rect& rect) = 0;
  // What came since the last call, in the order it came.
  virtual void take_news(std::vector<ImeNews>& out) = 0;
  virtual bool news_waiting() const = 0;
};

class ImeFront {
 public:
  using Clock = std::chrono::steady_clock;
  using KeyLookup = std::function<std::optional<ImeKey>(const SDL_Event&)>;
  // An input method that has not answered a press in this time is taken as gone: the press and
  // what waits behind it go on.
  static constexpr std::chrono::milliseconds kAnswerWait{1000};

  // `lookup` gives a key press's ImeKey (the window system's record of it); presses without one
  // pass as they are. Without a link everything passes.
  ImeFront(ImeLink* link, KeyLookup lookup);

  // Whether keys go to the input method: a text field has the keyboard and the window the focus.
  // Turning off ends the composition and lets the waiting events go.
  void set_active(bool active, std::vector<SDL_Event>& out);
  void push(const SDL_Event& event, Clock::time_point now, std::vector<SDL_Event>& out);
  // The input method's news and the answers that never came.
  void poll(Clock::time_point now, std::vector<SDL_Event>& out);
  // Ends the composition: its text goes on as committed text now.
  void end_composition(std::vector<SDL_Event>& out);
  // The caret, in the screen's pixels; told to the input method when it moved.
  void set_cursor(const SDL_Rect& rect);

  bool active() const { return active_; }
  // Presses wait for answers, or the input method's news waits for the next poll.
  bool waiting() const { return !queue_.empty() || (link_ && link_->news_waiting()); }
  const std::string& composition() const { return preedit_; }

 private:
  struct Entry {
    std::vector<SDL_Event> events;
    std::optional<ImeKey> key;  // a press asked of the input method
    std::uint64_t id = 0;
    Clock::time_point asked{};
  };
  enum class Collect { Nothing, Queued, Pass, Drop };
  void apply(const ImeNews& news, std::vector<SDL_Event>& out);
  void answer(std::uint64_t id, bool passes, std::vector<SDL_Event>& out);
  void release(std::vector<SDL_Event>& out);
  void pass_front(std::vector<SDL_Event>& out);
  void emit_text(const std::string& text, std::vector<SDL_Event>& out);
  void emit_preedit(const std::string& text, std::vector<SDL_Event>& out);
  void emit_unknown_key(const ImeKey& key, std::vector<SDL_Event>& out);

  ImeLink* link_;
  KeyLookup lookup_;
  bool active_ = false;
  std::deque<Entry> queue_;
  Collect collect_ = Collect::Nothing;  // where the text right after a press goes
  std::uint64_t next_id_ = 1;
  std::string preedit_;
  // The text taken at a reset: the commit the input method may send for it is dropped.
  std::optional<std::string> reset_echo_;
  std::uint64_t reset_after_id_ = 0;  // presses asked after the reset have ids above
  Clock::time_point reset_at_{};
  Clock::time_point last_now_{};
  std::optional<SDL_Rect> cursor_told_;
  Uint32 window_id_ = 0;
};

// The caret rectangle last given for the input method (window pixels); the GUI host passes it on.
void set_input_method_caret(const SDL_Rect& rect);
std::optional<SDL_Rect> input_method_caret();

}  // namespace quonvel::viewer::gui
