#pragma once
// The layer manager: ImGui keeps its windows in focus order, the screens think in layers drawn
// in order (background, middle, foreground, tooltip). Each pass the layers shown are listed as
// they are drawn; at the end of the pass the windows are stacked in exactly that order, so what
// is drawn later lies on top and also receives the pointer first in the next pass.

#include <vector>

struct ImGuiWindow;

namespace quonvel::viewer::gui {

enum class LayerOrder { Background = 0, Middle = 1, Foreground = 2, Tooltip = 3 };

class LayerStack {
 public:
  void begin_pass() { shown_.clear(); }
  // Registers the current ImGui window (call between Begin and End).
  void add_current(LayerOrder order);
  // Moves a layer shown in this pass to the top of its order.
  void raise(ImGuiWindow* window);
  // Stacks the windows: by order, then by the sequence they were added or raised in.
  void apply() const;
  std::vector<ImGuiWindow*> stacking() const;

 private:
  struct Entry {
    ImGuiWindow* window;
    LayerOrder order;
  };
  std::vector<Entry> shown_;
};

}  // namespace quonvel::viewer::gui
