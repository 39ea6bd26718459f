#include "viewer/gui/pointer_queue.h"

#include <imgui_internal.h>

#include <cstring>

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

bool same_place(const std::optional<ImVec2>& a, const ImVec2& b) {
  return a && a->x == b.x && a->y == b.y;
}

// FNV-1a over the bytes of each value.
class Digest {
 public:
  template <typename T>
  void add(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes) hash_ = (hash_ ^ b) * 1099511628211ull;
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace

void PointerQueue::push(const SDL_Event& event) {
  if (event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
      event.type == SDL_MOUSEBUTTONUP) {
    queue_.push_back(event);
  }
}

bool PointerQueue::button_waiting() const {
  for (const SDL_Event& e : queue_) {
    if (e.type != SDL_MOUSEMOTION) return true;
  }
  return false;
}

PointerQueue::Pass PointerQueue::take_pass(bool windows_settled) {
  Pass pass;
  const std::optional<ImVec2> last_pass = pos_;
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
    const ImVec2 at(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
    const int i = button_index(e.button.button);
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    if (i >= 0 && down_[i] != down) {
      if (changed[i]) break;  // this button's next change, and all after it, wait a pass
      if (down && held_ < kMaxHeldPasses && (!windows_settled || !same_place(last_pass, at))) {
        pos_ = at;  // the pointer is drawn at the press's place first
        ++held_;
        break;
      }
      // A release where the pointer came in this pass waits a pass: the drag's last move is
      // seen with the button still down (a window dragged by its title stopped short of where
      // it was let go when the last move and the release came between two passes).
      if (!down && !same_place(last_pass, at)) {
        pos_ = at;
        break;
      }
      held_ = 0;
      changed[i] = true;
      pass.pressed |= down;
      down_[i] = down;
    }
    pos_ = at;
    queue_.pop_front();
  }
  pass.pos = pos_;
  pass.down = down_;
  return pass;
}

PointerQueue::Pass PointerInput::begin_pass() {
  const PointerQueue::Pass pass = queue_.take_pass(settled_);
  ImGuiIO& io = ImGui::GetIO();
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = pass.down[static_cast<std::size_t>(b)];
  if (pass.pressed) click_cancels_focus_request();
  return pass;
}

void PointerInput::end_pass() {
  const std::uint64_t now = pointer_windows();
  settled_ = now == windows_;
  windows_ = now;
}

void click_cancels_focus_request() {
  ImGui::NavMoveRequestCancel();
  ImGui::GetCurrentContext()->NavNextActivateId = 0;  // a focus move found but not yet applied
}

std::uint64_t pointer_windows() {
  Digest digest;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    digest.add(w->ID);
    digest.add(w->Pos.x);
    digest.add(w->Pos.y);
    digest.add(w->Size.x);
    digest.add(w->Size.y);
    digest.add(w->Hidden);
    digest.add(w->Collapsed);
  }
  return digest.value();
}

}  // namespace quonvel::viewer::gui
