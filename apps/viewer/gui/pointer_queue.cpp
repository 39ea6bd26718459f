#include "viewer/gui/pointer_queue.h"

namespace quonvel::viewer::gui {

namespace {

int button_index(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

void PointerQueue::push(const SDL_Event& event) {
  if (event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
      event.type == SDL_MOUSEBUTTONUP) {
    queue_.push_back(event);
  }
}

PointerQueue::Pass PointerQueue::take_pass() {
  Pass pass;
  std::array<bool, 3> changed{};
  while (!queue_.empty()) {
    const SDL_Event& e = queue_.front();
    if (e.type == SDL_MOUSEMOTION) {
      // A button that changed in this pass changed where it was: the moves after it wait.
      if (changed[0] || changed[1] || changed[2]) break;
      pos_ = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      queue_.pop_front();
      continue;
    }
    const int i = button_index(e.button.button);
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    if (i >= 0 && down_[i] != down) {
      if (changed[i]) break;  // this button's next change, and all after it, wait a pass
      changed[i] = true;
      pass.pressed |= down;
      down_[i] = down;
    }
    pos_ = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
    queue_.pop_front();
  }
  pass.pos = pos_;
  pass.down = down_;
  return pass;
}

}  // namespace quonvel::viewer::gui
