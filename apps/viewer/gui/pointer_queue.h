#pragma once
// The pointer's events handed to ImGui in their order, one change of each button per pass.
// ImGui 1.86 reads the buttons once a pass: a press and its release that came between two
// passes showed as one press, and a second click that came before the first one's release had
// its pass merged with it into one long press moved from the first place to the second (the
// row clicked, then the button next to it: the button's click was lost). Main thread only.

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <deque>
#include <optional>

namespace quonvel::viewer::gui {

class PointerQueue {
 public:
  struct Pass {
    std::optional<ImVec2> pos;   // where the pointer is in this pass (none seen yet: unset)
    std::array<bool, 3> down{};  // left, right, middle
    bool pressed = false;        // a button went down in this pass
  };

  // Motion and button events; others are ignored.
  void push(const SDL_Event& event);
  // The events up to the second change of any one button, applied: the state for this pass.
  Pass take_pass();
  bool waiting() const { return !queue_.empty(); }

 private:
  std::deque<SDL_Event> queue_;
  std::array<bool, 3> down_{};
  std::optional<ImVec2> pos_;
};

}  // namespace quonvel::viewer::gui
