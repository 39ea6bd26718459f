#include "viewer/gui/toast.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "viewer/gui/chrome.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::gui {

std::string wrapped_toast_text(std::string_view text, float size, float width) {
  std::string out;
  bool first = true;
  for (std::string_view line : wrap_lines(text, size, width)) {
    if (!std::exchange(first, false)) out += '\n';
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out += line;
  }
  return out;
}

void draw_toast(Toast& toast) {
  if (!toast.text) return;
  auto& rt = runtime();
  const Instant now = rt.clock->steady_now();
  if (now >= toast.expires) {
    toast.text.reset();
    return;
  }
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // A long warning (a path and what became of a recording) is wrapped to fit the window: on one
  // line it ran past both edges.
  const std::string shown =
      wrapped_toast_text(*toast.text, 13.0f, std::clamp(screen.x - 96, 120.0f, 760.0f));
  const ImVec2 ts = text_size(shown, 13.0f);
  const ImVec2 size(ts.x + 32, ts.y + 24);
  // Above the modal layers drawn before it (the file manager, the settings): a toast often
  // answers what was done in one of them.
  if (begin_area("qv_toast", ImVec2(screen.x / 2, screen.y / 2), LayerOrder::Foreground, false,
                 ImVec2(0.5f, 0.5f), size)) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, CARD, 10.0f);
    dl->AddRect(min, max, WHITE, 10.0f, 0, 1.5f);
    paint_text(dl, ImVec2(min.x + 16, min.y + 12), shown, 13.0f, TEXT);
    ImGui::Dummy(size);
    // The map names the toast by its text, on one line.
    std::string name = *toast.text;
    std::replace(name.begin(), name.end(), '\n', ' ');
    ui_map_record(name, min.x, min.y, max.x, max.y);
  }
  end_area();
  rt.repaint.request_repaint_after(toast.expires - now);
}

}  // namespace quonvel::viewer::gui
