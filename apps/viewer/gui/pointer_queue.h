#pragma once
// The pointer's events handed to ImGui in their order, one change of each button per pass.
// ImGui 1.86 reads the buttons once a pass: a press and its release that came between two
// passes showed as one press, and a second click that came before the first one's release had
// its pass merged with it into one long press moved from the first place to the second (the
// row clicked, then the button next to it: the button's click was lost).
//
// A press also waits (at most kMaxHeldPasses passes) until ImGui has drawn a pass with the
// pointer at the press's place and the windows of that pass stood still. ImGui finds the
// window under the pointer from the windows of the pass before: a click that closed a window
// and a click on what lay under it, sent together (xdotool, remote-control tools), had the
// second press land on the closed window and vanish; the same for a window that opens, moves,
// or shows only while the pointer is near (the full-screen toolbar). Main thread only.

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace quonvel::viewer::gui {

class PointerQueue {
 public:
  // Passes a press waits at most for its place and still windows (an animated window never
  // stands still; three passes take about 50 ms at the display's rate).
  static constexpr int kMaxHeldPasses = 3;

  struct Pass {
    std::optional<ImVec2> pos;   // where the pointer is in this pass (none seen yet: unset)
    std::array<bool, 3> down{};  // left, right, middle
    bool pressed = false;        // a button went down in this pass
  };

  // Motion and button events; others are ignored.
  void push(const SDL_Event& event);
  // The events up to the second change of any one button, applied: the state for this pass.
  // `windows_settled`: the last pass drew the same windows, in the same places and order, as
  // the one before it. A press waits while they were not, or while the last pass had the
  // pointer elsewhere; the pointer moves to its place meanwhile.
  Pass take_pass(bool windows_settled = true);
  bool waiting() const { return !queue_.empty(); }
  // A button's press or release waits for a pass.
  bool button_waiting() const;

 private:
  std::deque<SDL_Event> queue_;
  std::array<bool, 3> down_{};
  std::optional<ImVec2> pos_;
  int held_ = 0;  // passes the press at the front has waited
};

// The pointer's side of the GUI host around each ImGui pass: the queue above and the
// windows' stillness.
class PointerInput {
 public:
  void push(const SDL_Event& event) { queue_.push(event); }
  bool waiting() const { return queue_.waiting(); }
  bool button_waiting() const { return queue_.button_waiting(); }
  // Before ImGui::NewFrame: this pass's buttons go to ImGui (the pointer's place is the
  // caller's to set from pass.pos); a press cancels a pending keyboard focus request.
  PointerQueue::Pass begin_pass();
  // After ImGui::Render (the windows' order is final then).
  void end_pass();

 private:
  PointerQueue queue_;
  std::uint64_t windows_ = 0;
  bool settled_ = false;
};

// A keyboard-focus request still pending from the last pass (a card that focuses its first
// field) gives way to a mouse press that came since: the field clicked keeps the keyboard. Call
// before ImGui::NewFrame when a button went down since the last pass.
void click_cancels_focus_request();

// The windows that can take the pointer, as ImGui's pass just drawn leaves them: their order,
// places, sizes and whether they show, in one number.
std::uint64_t pointer_windows();

}  // namespace quonvel::viewer::gui
