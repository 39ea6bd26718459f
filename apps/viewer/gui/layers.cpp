#include "viewer/gui/layers.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace quonvel::viewer::gui {

void LayerStack::add_current(LayerOrder order) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  std::erase_if(shown_, [w](const Entry& e) { return e.window == w; });
  shown_.push_back({w, order});
}

void LayerStack::raise(ImGuiWindow* window) {
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [window](const Entry& e) { return e.window == window; });
  if (it == shown_.end()) return;
  const Entry e = *it;
  shown_.erase(it);
  shown_.push_back(e);
}

std::vector<ImGuiWindow*> LayerStack::stacking() const {
  std::vector<Entry> sorted = shown_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    return static_cast<int>(a.order) < static_cast<int>(b.order);
  });
  std::vector<ImGuiWindow*> out;
  for (const auto& e : sorted) out.push_back(e.window);
  return out;
}

void LayerStack::apply() const {
  for (ImGuiWindow* w : stacking()) ImGui::BringWindowToDisplayFront(w);
  // ImGui's own popups, menus and tooltips shown in this pass stay above every layer (in
  // their order), so a context menu or a tooltip is not hidden under the window it belongs to.
  constexpr ImGuiWindowFlags kOwn =
      ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_ChildMenu;
  std::vector<ImGuiWindow*> own;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    const bool listed =
        std::any_of(shown_.begin(), shown_.end(), [w](const Entry& e) { return e.window == w; });
    if (w->Active && (w->Flags & kOwn) != 0 && !listed) own.push_back(w);
  }
  for (ImGuiWindow* w : own) ImGui::BringWindowToDisplayFront(w);
}

}  // namespace quonvel::viewer::gui
