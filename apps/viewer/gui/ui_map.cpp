#include "viewer/gui/ui_map.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/diag.h"

namespace quonvel::viewer::gui {

namespace {

struct Entry {
  std::string name;
  long x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Entry&) const = default;
};

struct UiMap {
  std::vector<Entry> building;  // the pass in progress
  std::vector<Entry> controls;  // the last complete pass
  std::array<std::uint32_t, 4> video{0, 0, 0, 0};
  std::string written;
};

UiMap& map() {
  static UiMap m;
  return m;
}

void write_if_changed() {
  std::string text = ui_map_text();
  if (text == map().written) return;
  base::debug_log_write(kUiMapFile, text);
  map().written = std::move(text);
}

}  // namespace

bool ui_map_enabled() { return base::debug_log_enabled(); }

void ui_map_begin_pass() {
  if (!ui_map_enabled()) return;
  map().building.clear();
}

void ui_map_record(std::string_view name, float min_x, float min_y, float max_x, float max_y) {
  if (!ui_map_enabled()) return;
  // A window that is not shown in this pass (an auto-sized window's first pass, measured at a
  // provisional place) has its controls elsewhere once it shows: they are left out until then.
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g != nullptr && g->WithinFrameScope && g->CurrentWindow != nullptr) {
    const ImGuiWindow* w = g->CurrentWindow;
    if (w->Hidden || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0) return;
  }
  const long x = std::lround(min_x), y = std::lround(min_y);
  map().building.push_back(
      Entry{std::string(name), x, y, std::lround(max_x) - x, std::lround(max_y) - y});
}

void ui_map_end_pass() {
  if (!ui_map_enabled()) return;
  map().controls.swap(map().building);
  map().building.clear();
  write_if_changed();
}

void ui_map_set_video_rect(const std::array<std::uint32_t, 4>& rect) {
  if (!ui_map_enabled() || rect == map().video) return;
  map().video = rect;
  write_if_changed();
}

std::string ui_map_text() {
  std::string out;
  for (const Entry& e : map().controls) {
    out += fmt::format("{}\t{} {} {} {}\n", e.name, e.x, e.y, e.w, e.h);
  }
  const auto& v = map().video;
  out += fmt::format("video_rect\t{} {} {} {}\n", v[0], v[1], v[2], v[3]);
  return out;
}

}  // namespace quonvel::viewer::gui
